// Feeds arbitrary bytes to the helper's settings payload reader.
#include "SettingsPayload.h"

#include <QByteArray>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const RuntimeSettings &settings)
{
    std::fprintf(stderr,
                 "settings payload invariant broken: %s (overlayAlpha=%g preventDisplaySleep=%d playSounds=%d "
                 "autoLockIdleSeconds=%lld showStatusHUD=%d)\n",
                 what, settings.overlayAlpha, int(settings.preventDisplaySleep), int(settings.playSounds),
                 static_cast<long long>(settings.autoLockIdleSeconds), int(settings.showStatusHUD));
    std::abort();
}

// Depth (the top object is level 1) and object count, keys included, of
// the tree libplist builds from payload; walked without recursion, since
// its depth is what is in question.
struct TreeShape {
    std::size_t depth = 0;
    std::size_t nodes = 0;
};

TreeShape measure(plist_t root)
{
    TreeShape shape;
    std::vector<std::pair<plist_t, std::size_t>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        ++shape.nodes;
        shape.depth = std::max(shape.depth, depth);
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                pending.emplace_back(plist_array_get_item(node, i), depth + 1);
        } else if (plist_get_node_type(node) == PLIST_DICT) {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, nullptr, &value);
                if (!value)
                    break;
                ++shape.nodes; // its key
                pending.emplace_back(value, depth + 1);
            }
            std::free(iter);
        }
    }
    return shape;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<RuntimeSettings> settings = RuntimeSettings::fromPayload(payload);
    if (!settings)
        return 0;

    // What the reader let through stays within its bounds once built.
    plist_t root = nullptr;
    plist_from_memory(payload.constData(), uint32_t(payload.size()), &root);
    if (!root)
        fail("an accepted payload does not parse again", *settings);
    const TreeShape shape = measure(root);
    if (shape.depth > RuntimeSettings::maxPayloadDepth)
        fail("an accepted payload nests deeper than the bound", *settings);
    if (shape.nodes > RuntimeSettings::maxPayloadNodes)
        fail("an accepted payload holds more objects than the bound", *settings);
    plist_free(root);

    // The overlay must never get a value outside its range, NaN included.
    const double alpha = settings->overlayAlpha;
    if (std::isnan(alpha) || alpha < RuntimeSettings::minOverlayAlpha || alpha > RuntimeSettings::maxOverlayAlpha)
        fail("overlayAlpha out of range", *settings);
    // The idle spell feeds a millisecond timer: never negative, never huge.
    if (settings->autoLockIdleSeconds < 0 || settings->autoLockIdleSeconds > RuntimeSettings::maxAutoLockIdleSeconds)
        fail("autoLockIdleSeconds out of range", *settings);

    // Whatever was accepted, the app's writer can say again and the reader
    // reads it back unchanged.
    SettingsPayloadValues values;
    values.overlayAlpha = alpha;
    values.preventDisplaySleep = settings->preventDisplaySleep;
    values.playSounds = settings->playSounds;
    values.autoLockIdleSeconds = settings->autoLockIdleSeconds;
    values.showStatusHUD = settings->showStatusHUD;
    const std::optional<RuntimeSettings> reread = RuntimeSettings::fromPayload(encodeSettingsPayload(values));
    if (!reread || !(*reread == *settings))
        fail("writer output does not read back the same", *settings);
    return 0;
}
