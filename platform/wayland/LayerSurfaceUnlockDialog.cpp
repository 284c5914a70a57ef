#include "LayerSurfaceUnlockDialog.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cstring>
#include <utility>

namespace {

// The sizes of the X11 dialog's view (UnlockDialogView.qml), so both
// lock the same way.
constexpr int padding = 28;
constexpr int spacing = 14;
constexpr int columnWidth = 220;
constexpr int panelRadius = 16;
constexpr QSize iconSize(26, 32);
constexpr int fieldHeight = 40;
constexpr QSize buttonSize(90, 32);
constexpr int buttonRadius = 6;
// The field's text starts after its padding, as in the Basic style.
constexpr int fieldTextPadding = 10;
// How far the panel's glass covers the field and the Unlock button while
// a password is checked: the X11 view's opacity for them then.
constexpr float checkingVeil = 0.5f;
// What the field shows for each typed character.
constexpr char16_t maskCharacter = u'\u25cf';

// The Basic style's palette, which the X11 view's field is drawn with.
constexpr QRgb fieldBase = 0xffffffff;
constexpr QRgb fieldText = 0xff353637;
constexpr QRgb fieldPlaceholder = 0x88353637;
constexpr QRgb fieldFocusBorder = 0xff0066ff;

const char titleText[] = "Unlock Paneveil";
const char placeholderText[] = "Password";
const char cancelText[] = "Cancel";
const char unlockText[] = "Unlock";

// The panel's dark glass at alpha.
QColor glass(float alpha)
{
    return QColor::fromRgbF(0.12f, 0.12f, 0.14f, alpha);
}

QFont bodyFont()
{
    // The desktop's default (Sans Serif, 9 pt at 96 dpi) the X11 view gets;
    // the offscreen platform has no theme that would say so.
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(12);
    return font;
}

QFont titleFont()
{
    QFont font = bodyFont();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont captionFont()
{
    QFont font = bodyFont();
    font.setPixelSize(12);
    return font;
}

QFont unlockFont()
{
    QFont font = bodyFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

constexpr int captionFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

LayerSurfaceUnlockDialog::LayerSurfaceUnlockDialog(Host host)
    : m_host(std::move(host))
{
    m_typed.reserve(maximumBytes);
}

LayerSurfaceUnlockDialog::~LayerSurfaceUnlockDialog()
{
    clearTyped();
    clearHeld();
}

bool LayerSurfaceUnlockDialog::show()
{
    clearTyped();
    clearHeld();
    m_checking = false;
    m_message.clear();
    m_pressed = Button::None;
    m_shownSaid = false;
    m_open = true;
    if (!m_host.place()) {
        m_open = false;
        return false;
    }
    return true;
}

void LayerSurfaceUnlockDialog::close()
{
    clearTyped();
    clearHeld();
    m_checking = false;
    if (!m_open)
        return;
    m_open = false;
    m_message.clear();
    m_pressed = Button::None;
    m_host.remove();
}

void LayerSurfaceUnlockDialog::showMessage(const QString &message)
{
    if (!m_open)
        return;
    m_message = message;
    m_host.redraw();
}

void LayerSurfaceUnlockDialog::rejectPassword(const QString &message)
{
    if (!m_open)
        return;
    clearTyped();
    m_message = message;
    m_host.redraw();
}

void LayerSurfaceUnlockDialog::setChecking(bool checking)
{
    if (!m_open || checking == m_checking)
        return;
    m_checking = checking;
    m_host.redraw();
    if (checking)
        return;
    // What was typed during the check, into the field as if typed now.
    std::vector<HeldKey> held = std::move(m_held);
    m_held.clear();
    for (std::size_t i = 0; i < held.size(); ++i) {
        // A submit during the replay starts a check: the rest waits again.
        if (m_checking) {
            for (; i < held.size(); ++i)
                m_held.push_back(std::move(held[i]));
            break;
        }
        switch (held[i].kind) {
        case HeldKey::Kind::Text:
            addText(std::string_view(held[i].text.data(), held[i].text.size()));
            break;
        case HeldKey::Kind::Backspace:
            removeLast();
            break;
        case HeldKey::Kind::Submit:
            submit();
            break;
        }
    }
    for (HeldKey &key : held) {
        if (!key.text.empty())
            explicit_bzero(key.text.data(), key.text.size());
    }
}

void LayerSurfaceUnlockDialog::typeText(std::string_view utf8)
{
    if (!m_open || utf8.empty())
        return;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return;
    }
    if (m_checking) {
        m_held.push_back({HeldKey::Kind::Text, std::vector<char>(utf8.begin(), utf8.end())});
        return;
    }
    addText(utf8);
}

void LayerSurfaceUnlockDialog::addText(std::string_view utf8)
{
    if (m_typed.size() + utf8.size() > maximumBytes)
        return;
    m_typed.insert(m_typed.end(), utf8.begin(), utf8.end());
    m_host.redraw();
}

void LayerSurfaceUnlockDialog::backspace()
{
    if (!m_open)
        return;
    if (m_checking) {
        m_held.push_back({HeldKey::Kind::Backspace, {}});
        return;
    }
    removeLast();
}

void LayerSurfaceUnlockDialog::removeLast()
{
    if (m_typed.empty())
        return;
    // Continuation bytes first, then the byte that starts the character.
    while (!m_typed.empty()) {
        const auto byte = static_cast<unsigned char>(m_typed.back());
        m_typed.back() = 0;
        m_typed.pop_back();
        if ((byte & 0xc0) != 0x80)
            break;
    }
    m_host.redraw();
}

void LayerSurfaceUnlockDialog::submit()
{
    if (!m_open)
        return;
    if (m_checking) {
        // Only a Return that ends something typed during the check counts.
        if (!m_held.empty() && m_held.back().kind != HeldKey::Kind::Submit)
            m_held.push_back({HeldKey::Kind::Submit, {}});
        return;
    }
    // A copy for the stack: the field keeps its text until the stack has
    // decided, as the X11 dialog's does.
    onSubmit(SecretText(std::vector<char>(m_typed.begin(), m_typed.end())));
}

void LayerSurfaceUnlockDialog::pointerPressed(QPoint at, QSize surface)
{
    if (!m_open)
        return;
    m_pressed = buttonAt(at, surface);
    if (m_pressed != Button::None)
        m_host.redraw();
}

void LayerSurfaceUnlockDialog::pointerReleased(QPoint at, QSize surface)
{
    if (!m_open || m_pressed == Button::None)
        return;
    // A click is a press and a release on the same button.
    const Button pressed = std::exchange(m_pressed, Button::None);
    const bool clicked = buttonAt(at, surface) == pressed;
    m_host.redraw();
    if (!clicked)
        return;
    if (pressed == Button::Cancel)
        onCancel();
    else
        submit();
}

void LayerSurfaceUnlockDialog::presented()
{
    if (!m_open || m_shownSaid)
        return;
    m_shownSaid = true;
    // No window of its own: the surface it is drawn on belongs to the lock.
    onShown(0);
}

QRect LayerSurfaceUnlockDialog::panelRect(QSize surface) const
{
    return layout(surface).panel;
}

LayerSurfaceUnlockDialog::Layout LayerSurfaceUnlockDialog::layout(QSize surface) const
{
    const int titleHeight = QFontMetrics(titleFont()).height();
    const int captionHeight = m_message.isEmpty()
        ? 0
        : QFontMetrics(captionFont()).boundingRect(QRect(0, 0, columnWidth, 100000), captionFlags, m_message).height();
    const int columnHeight = iconSize.height() + spacing + titleHeight + spacing + fieldHeight
        + (captionHeight > 0 ? spacing + captionHeight : 0) + spacing + buttonSize.height();
    Layout l;
    l.panel = QRect(0, 0, columnWidth + 2 * padding, columnHeight + 2 * padding);
    l.panel.moveCenter(QRect(QPoint(), surface).center());
    const int left = l.panel.left() + padding;
    int y = l.panel.top() + padding;
    l.icon = QRect(QPoint(left + (columnWidth - iconSize.width()) / 2, y), iconSize);
    y += iconSize.height() + spacing;
    l.title = QRect(left, y, columnWidth, titleHeight);
    y += titleHeight + spacing;
    l.field = QRect(left, y, columnWidth, fieldHeight);
    y += fieldHeight + spacing;
    if (captionHeight > 0) {
        l.caption = QRect(left, y, columnWidth, captionHeight);
        y += captionHeight + spacing;
    }
    l.cancel = QRect(QPoint(left, y), buttonSize);
    l.unlock = QRect(QPoint(left + columnWidth - buttonSize.width(), y), buttonSize);
    return l;
}

LayerSurfaceUnlockDialog::Button LayerSurfaceUnlockDialog::buttonAt(QPoint at, QSize surface) const
{
    const Layout l = layout(surface);
    if (l.cancel.contains(at))
        return Button::Cancel;
    if (l.unlock.contains(at))
        return Button::Unlock;
    return Button::None;
}

int LayerSurfaceUnlockDialog::typedCharacters() const
{
    int count = 0;
    for (const char c : m_typed)
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

void LayerSurfaceUnlockDialog::clearTyped()
{
    if (!m_typed.empty())
        explicit_bzero(m_typed.data(), m_typed.size());
    m_typed.clear();
}

void LayerSurfaceUnlockDialog::clearHeld()
{
    for (HeldKey &key : m_held) {
        if (!key.text.empty())
            explicit_bzero(key.text.data(), key.text.size());
    }
    m_held.clear();
}

void LayerSurfaceUnlockDialog::paint(QImage &image) const
{
    if (!m_open)
        return;
    // Logical pixels: the image's device pixel ratio is the output's scale.
    const Layout l = layout(image.deviceIndependentSize().toSize());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // Dark glass: a translucent panel with a darker one over it.
    painter.setBrush(glass(0.92f));
    painter.drawRoundedRect(l.panel, panelRadius, panelRadius);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.6f));
    painter.drawRoundedRect(l.panel, panelRadius, panelRadius);

    // The closed lock: a shackle (its 3.5 px border inside its box) over
    // a filled body.
    const QRectF shackle(l.icon.left() + 5, l.icon.top(), 16, 20);
    constexpr qreal shackleWidth = 3.5;
    painter.setPen(QPen(Qt::white, shackleWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shackle.adjusted(shackleWidth / 2, shackleWidth / 2, -shackleWidth / 2, -shackleWidth / 2),
                            8 - shackleWidth / 2, 8 - shackleWidth / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(l.icon.left(), l.icon.top() + 13, 26, 19), 4, 4);

    painter.setPen(Qt::white);
    painter.setFont(titleFont());
    painter.drawText(l.title, Qt::AlignCenter, QString::fromLatin1(titleText));

    // The field, focused: base colour with the highlight's 2 px border;
    // while a password is checked, greyed as the X11 view's is, and without
    // its cursor, since it takes nothing.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(fieldBase));
    painter.drawRect(l.field);
    if (!m_checking) {
        painter.setPen(QPen(QColor::fromRgba(fieldFocusBorder), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(l.field).adjusted(1, 1, -1, -1));
    }
    painter.setFont(bodyFont());
    const QRect text = l.field.adjusted(fieldTextPadding, 6, -6, -6);
    const int characters = typedCharacters();
    int cursorX = text.left();
    if (characters == 0) {
        painter.setPen(QColor::fromRgba(fieldPlaceholder));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(placeholderText));
    } else {
        const QString masked(characters, QChar(maskCharacter));
        painter.setPen(QColor::fromRgba(fieldText));
        QRect drawn;
        painter.save();
        painter.setClipRect(text);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, masked, &drawn);
        painter.restore();
        cursorX = std::min(drawn.right() + 1, text.right());
    }
    // The text cursor of the focused field.
    const QFontMetrics metrics(bodyFont());
    const int cursorTop = text.center().y() - metrics.height() / 2;
    if (!m_checking)
        painter.fillRect(QRect(cursorX, cursorTop, 1, metrics.height()), QColor::fromRgba(fieldText));
    else
        painter.fillRect(l.field, glass(checkingVeil));

    if (!l.caption.isNull()) {
        painter.setPen(QColor(0xff, 0xb4, 0xa8));
        painter.setFont(captionFont());
        painter.drawText(l.caption, captionFlags, m_message);
    }

    // Cancel: a faint fill; Unlock, the default action: the accent.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, m_pressed == Button::Cancel ? 0.26f : 0.14f));
    painter.drawRoundedRect(l.cancel, buttonRadius, buttonRadius);
    painter.setBrush(QColor(m_pressed == Button::Unlock ? 0xff0062cc : 0xff007aff));
    painter.drawRoundedRect(l.unlock, buttonRadius, buttonRadius);
    if (m_checking) {
        painter.setBrush(glass(checkingVeil));
        painter.drawRoundedRect(l.unlock, buttonRadius, buttonRadius);
    }
    painter.setPen(Qt::white);
    painter.setFont(bodyFont());
    painter.drawText(l.cancel, Qt::AlignCenter, QString::fromLatin1(cancelText));
    painter.setFont(unlockFont());
    painter.drawText(l.unlock, Qt::AlignCenter, QString::fromLatin1(unlockText));
}
