// The unlock dialog drawn into the lock's own overlay surface. On a
// layer-shell compositor a second surface would sit under the overlay and
// get no keys, so the lock surface program draws this panel into the tint
// buffer of one output and hands it the keys and clicks it receives. The
// dialog keeps what was typed (shown only as bullets) and decides what a
// key or a click means; where it goes and when it is presented is the
// program's business, reached through Host.
#pragma once

#include "PromptAdapters.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <string_view>
#include <vector>

class LayerSurfaceUnlockDialog final : public UnlockDialogInterface
{
public:
    struct Host {
        // Chooses an output for the dialog and draws it there; false when
        // no surface can show it.
        std::function<bool()> place = [] { return false; };
        // Draws the dialog's output again after the dialog changed.
        std::function<void()> redraw = [] {};
        // Draws the dialog's output without the dialog.
        std::function<void()> remove = [] {};
    };

    // The most a password may take, in UTF-8 bytes; more is not taken. The
    // field never grows past it, so no reallocation leaves a copy behind.
    static constexpr std::size_t maximumBytes = 1024;

    explicit LayerSurfaceUnlockDialog(Host host);
    ~LayerSurfaceUnlockDialog() override;
    LayerSurfaceUnlockDialog(const LayerSurfaceUnlockDialog &) = delete;
    LayerSurfaceUnlockDialog &operator=(const LayerSurfaceUnlockDialog &) = delete;

    bool show() override;
    void close() override;
    void showMessage(const QString &message) override;
    void rejectPassword(const QString &message) override;
    void setChecking(bool checking) override;

    bool isOpen() const { return m_open; }
    bool isChecking() const { return m_checking; }

    // What a key gives while the dialog is open. Text with control
    // characters in it (Escape, Tab, Control+letter) is not typed.
    void typeText(std::string_view utf8);
    // Removes the last character.
    void backspace();
    // Return and Enter, and the Unlock button.
    void submit();
    // The left button at a point of a surface of size.
    void pointerPressed(QPoint at, QSize surface);
    void pointerReleased(QPoint at, QSize surface);
    // The first frame with the dialog in it is on screen.
    void presented();

    // Draws the panel centred on image, which already holds the tint, in
    // the image's logical pixels (its device pixel ratio is the scale).
    void paint(QImage &image) const;
    // Where the panel goes on a surface of size.
    QRect panelRect(QSize surface) const;

private:
    enum class Button { None, Cancel, Unlock };
    struct Layout {
        QRect panel, icon, title, field, caption, cancel, unlock;
    };
    Layout layout(QSize surface) const;
    Button buttonAt(QPoint at, QSize surface) const;
    int typedCharacters() const;
    void clearTyped();
    void clearHeld();
    void addText(std::string_view utf8);
    void removeLast();

    Host m_host;
    bool m_open = false;
    bool m_shownSaid = false;
    std::vector<char> m_typed;
    // While checking: what was typed meanwhile, in order. Its bytes are
    // wiped like the field's.
    struct HeldKey {
        enum class Kind { Text, Backspace, Submit } kind;
        std::vector<char> text;
    };
    std::vector<HeldKey> m_held;
    bool m_checking = false;
    QString m_message;
    Button m_pressed = Button::None;
};
