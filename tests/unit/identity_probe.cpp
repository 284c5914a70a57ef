// A process for the identity tests to inspect by pid: it carries (or lacks)
// an identity section, depending on how it is compiled, may make itself
// non-dumpable, and stays alive until its standard input closes.
// With --check PID REQUIREMENT it is the checker instead: it checks that
// process as one of its own user's and prints "accepted" or "refused: why".
#include "Constants.h"
#include "ExecutableIdentity.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

#if defined(PROBE_IDENTIFIER)
constexpr std::string_view plistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>";
constexpr std::string_view plistTail = "</string>\n</dict>\n</plist>\n";
constexpr std::string_view identifier = PROBE_IDENTIFIER;

// The trailing NUL is kept on purpose, as a C string in a section would have it.
constexpr auto buildInfoPlist()
{
    std::array<char, plistHead.size() + identifier.size() + plistTail.size() + 1> out{};
    std::size_t at = 0;
    for (const std::string_view part : {plistHead, identifier, plistTail})
        for (const char c : part)
            out[at++] = c;
    return out;
}

[[gnu::section(".info_plist"), gnu::used]] constexpr auto infoPlist = buildInfoPlist();
#elif defined(PROBE_OVERSIZED_SECTION)
[[gnu::section(".info_plist"), gnu::used]] const char oversized[PVIdentity::maxInfoPlistBytes + 1] = {'<'};
#endif

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--check") == 0) {
        const PVIdentity::PeerCheck check = PVIdentity::checkProcessIdentity(
            std::atoll(argv[2]), ::getuid(), QString::fromUtf8(argv[3]));
        std::printf("%s\n", check.accepted ? "accepted" : qPrintable(QStringLiteral("refused: ") + check.reason));
        return 0;
    }
#if defined(PROBE_NOT_DUMPABLE)
    ::prctl(PR_SET_DUMPABLE, 0);
#endif
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
