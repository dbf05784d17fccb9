#include "platform/hotkey/keyspelling.h"

#include <xkbcommon/xkbcommon.h>

#include <QRegularExpression>
#include <Qt>
#include <QStringList>
#include <algorithm>

#include "common/hotkeycode.h"
#include "common/keytable.h"

namespace {

// The key's keysym name as xkbcommon, sway and GTK spell it ("q", "F5",
// "Print", "KP_Add"), or empty.
QString KeyName(quint32 hotKey)
{
    const quint32 keysym = keys::KeysymForVirtualKey(hotkey::KeyOf(hotKey));
    if (keysym == 0)
        return {};
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
        return {};
    return QString::fromLatin1(name);
}

struct Modifier {
    quint32 bit;
    const char* sway;
    const char* gtk;
    const char* portal;
};

// In the order each desktop writes them.
constexpr Modifier kModifiers[] = {
    {hotkey::kCtrl, "Ctrl", "<Control>", "CTRL"},
    {hotkey::kAlt, "Mod1", "<Alt>", "ALT"},
    {hotkey::kShift, "Shift", "<Shift>", "SHIFT"},
    {hotkey::kSuper, "Mod4", "<Super>", "LOGO"},
};

// What a modifier's name means, whoever wrote it.
QString ModifierWord(QString word)
{
    word = word.toLower();
    if (word == QLatin1String("ctrl") || word == QLatin1String("control") || word == QLatin1String("primary") ||
        word == QLatin1String("ctl"))
        return QStringLiteral("ctrl");
    if (word == QLatin1String("alt") || word == QLatin1String("mod1"))
        return QStringLiteral("alt");
    if (word == QLatin1String("shift"))
        return QStringLiteral("shift");
    if (word == QLatin1String("super") || word == QLatin1String("mod4") || word == QLatin1String("logo"))
        return QStringLiteral("super");
    return {};
}

// The combination's modifiers in one desktop's words, in its order, then
// the key's name, joined by separator; nothing for a key without a name.
std::optional<QString> Spell(quint32 hotKey, const char* Modifier::*word, QLatin1StringView separator)
{
    const QString key = KeyName(hotKey);
    if (key.isEmpty())
        return std::nullopt;
    QStringList parts;
    for (const Modifier& m : kModifiers)
        if (hotKey & m.bit)
            parts << QLatin1String(m.*word);
    parts << key;
    return parts.join(separator);
}

// The sign Shift gives a key of the US layout, for the keys where it is
// another sign (a letter stays the letter: Qt names both cases alike).
constexpr struct {
    quint8 virtualKey;
    char shifted;
} kShiftedSigns[] = {
    {0x31, '!'}, {0x32, '@'}, {0x33, '#'}, {0x34, '$'}, {0x35, '%'}, {0x36, '^'}, {0x37, '&'},
    {0x38, '*'}, {0x39, '('}, {0x30, ')'}, {0xBA, ':'}, {0xBB, '+'}, {0xBC, '<'}, {0xBD, '_'},
    {0xBE, '>'}, {0xBF, '?'}, {0xC0, '~'}, {0xDB, '{'}, {0xDC, '|'}, {0xDD, '}'}, {0xDE, '"'},
};

// The Qt key of a virtual key: its first row in the key table, or 0.
int QtKeyOf(quint8 virtualKey)
{
    for (const keys::KeyRow& r : keys::Table())
        if (r.virtualKey == virtualKey)
            return r.qtKey;
    return 0;
}

}  // namespace

namespace keyspelling {

std::optional<int> KdeCombination(quint32 hotKey)
{
    const quint8 vk = hotkey::KeyOf(hotKey);
    int key = QtKeyOf(vk);
    if (key == 0)
        return std::nullopt;
    bool shift = hotKey & hotkey::kShift;
    if (shift) {
        for (const auto& s : kShiftedSigns)
            if (s.virtualKey == vk) {
                // Qt's codes for the signs of Latin-1 are the signs'.
                key = s.shifted;
                shift = false;
            }
    }
    int modifiers = 0;
    if (hotKey & hotkey::kCtrl)
        modifiers |= Qt::ControlModifier;
    if (hotKey & hotkey::kAlt)
        modifiers |= Qt::AltModifier;
    if (shift)
        modifiers |= Qt::ShiftModifier;
    if (hotKey & hotkey::kSuper)
        modifiers |= Qt::MetaModifier;
    return modifiers | key;
}


std::optional<QString> SwayCombination(quint32 hotKey)
{
    return Spell(hotKey, &Modifier::sway, QLatin1StringView("+"));
}

std::optional<QString> GnomeAccelerator(quint32 hotKey)
{
    return Spell(hotKey, &Modifier::gtk, QLatin1StringView(""));
}

std::optional<QString> PortalTrigger(quint32 hotKey)
{
    return Spell(hotKey, &Modifier::portal, QLatin1StringView("+"));
}

QString Normalized(const QString& combination)
{
    QStringList modifiers;
    QString key;
    QString rest = combination.trimmed();
    // GTK's <Modifier> prefixes.
    static const QRegularExpression gtkModifier(QStringLiteral("^<([A-Za-z0-9_]+)>"));
    for (QRegularExpressionMatch m; (m = gtkModifier.match(rest)).hasMatch();) {
        const QString word = ModifierWord(m.captured(1));
        if (word.isEmpty())
            return {};  // Hyper, Meta, Release...: nothing of ours is written so
        modifiers << word;
        rest = rest.mid(m.capturedLength());
    }
    // Sway's Modifier+Key; a lone "+" or a key named plus stays a key.
    const QStringList parts = rest.split(QLatin1Char('+'));
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QString word = ModifierWord(parts[i]);
        if (word.isEmpty())
            return {};
        modifiers << word;
    }
    key = parts.isEmpty() ? QString() : parts.back().toLower();
    if (key.isEmpty())
        return {};
    modifiers.removeDuplicates();
    std::sort(modifiers.begin(), modifiers.end());
    modifiers << key;
    return modifiers.join(QLatin1Char('+'));
}

}  // namespace keyspelling
