// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkey/keyspelling.h"

#include <xkbcommon/xkbcommon.h>

#include <QKeySequence>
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

// The virtual key of a key's keysym name as GTK and xkbcommon write it
// ("q", "F1", "KP_Add", "Return"); nothing for a key no code has.
std::optional<quint8> VirtualKeyOfKeysymName(const QString& name)
{
    const QByteArray latin = name.toLatin1();
    xkb_keysym_t keysym = xkb_keysym_from_name(latin.constData(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol)
        keysym = xkb_keysym_from_name(latin.constData(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    keysym = xkb_keysym_to_lower(keysym);
    // A key the hotkey field can show before one only grabs can name (Print
    // Screen before the old VK_PRINT).
    std::optional<quint8> found;
    for (const keys::KeyRow& r : keys::Table()) {
        if (r.keysym != keysym || keys::KeysymForVirtualKey(r.virtualKey) != keysym)
            continue;
        if (r.qtKey != 0)
            return r.virtualKey;
        if (!found)
            found = r.virtualKey;
    }
    return found;
}

// The virtual key of a key's name as Qt writes it ("Q", "F1", "PgUp",
// "Del"), on the keypad with keypad set; nothing for a name Qt does not know.
std::optional<quint8> VirtualKeyOfQtName(const QString& name, bool keypad)
{
    const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].keyboardModifiers() != Qt::NoModifier)
        return std::nullopt;
    const int key = sequence[0].key();
    if (key == Qt::Key_unknown)
        return std::nullopt;
    return keys::VirtualKeyForQtKey(key, keypad);
}

// A modifier as the trigger descriptions name it, GTK's, Qt's (Meta is the
// Super key on these desktops) and the portal's; 0 for another word.
quint32 TriggerModifier(const QString& word)
{
    const QString w = word.toLower();
    if (w == QLatin1String("ctrl") || w == QLatin1String("control") || w == QLatin1String("primary"))
        return hotkey::kCtrl;
    if (w == QLatin1String("alt"))
        return hotkey::kAlt;
    if (w == QLatin1String("shift"))
        return hotkey::kShift;
    if (w == QLatin1String("super") || w == QLatin1String("meta") || w == QLatin1String("logo"))
        return hotkey::kSuper;
    return 0;
}

// A GTK accelerator, "<Shift><Control>F1"; GTK's <Meta> and <Hyper> are
// other modifiers than Super, which no code of ours has.
std::optional<quint32> CodeOfAccelerator(const QString& accelerator)
{
    static const QRegularExpression modifier(QStringLiteral("^<([A-Za-z0-9_]+)>"));
    quint32 code = 0;
    QString rest = accelerator;
    for (QRegularExpressionMatch m; (m = modifier.match(rest)).hasMatch(); rest = rest.mid(m.capturedLength())) {
        const QString word = m.captured(1);
        const quint32 bit = word.compare(QLatin1String("meta"), Qt::CaseInsensitive) == 0 ? 0 : TriggerModifier(word);
        if (bit == 0)
            return std::nullopt;
        code |= bit;
    }
    const std::optional<quint8> key = VirtualKeyOfKeysymName(rest);
    if (!key)
        return std::nullopt;
    return code | *key;
}

// Modifiers and a key joined by "+": Qt's "Ctrl+Alt+Q", "Ctrl+Num++", the
// portal's "CTRL+ALT+q"; a lone key ("F12") too.
std::optional<quint32> CodeOfPlusCombination(const QString& combination)
{
    QString rest = combination;
    QString key;
    if (rest.endsWith(QLatin1String("++")) || rest == QLatin1String("+")) {
        key = QStringLiteral("+");
        rest.chop(rest.size() == 1 ? 1 : 2);
    } else {
        const qsizetype plus = rest.lastIndexOf(QLatin1Char('+'));
        key = rest.mid(plus + 1);
        rest.truncate(plus < 0 ? 0 : plus);
    }
    if (key.isEmpty())
        return std::nullopt;
    quint32 code = 0;
    bool keypad = false;
    if (!rest.isEmpty()) {
        for (const QString& word : rest.split(QLatin1Char('+'))) {
            if (word.compare(QLatin1String("num"), Qt::CaseInsensitive) == 0) {
                keypad = true;
                continue;
            }
            const quint32 bit = TriggerModifier(word);
            if (bit == 0)
                return std::nullopt;
            code |= bit;
        }
    }
    std::optional<quint8> vk = VirtualKeyOfQtName(key, keypad);
    if (!vk && !keypad)
        vk = VirtualKeyOfKeysymName(key);
    if (!vk)
        return std::nullopt;
    return code | *vk;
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

std::optional<quint32> CodeOfTrigger(const QString& description)
{
    // GNOME's: an accelerator among the words of a sentence.
    static const QRegularExpression accelerator(QStringLiteral("(?:<[A-Za-z0-9_]+>)+[A-Za-z0-9_]+"));
    if (const QRegularExpressionMatch m = accelerator.match(description); m.hasMatch())
        return CodeOfAccelerator(m.captured(0));
    // Qt's and the portal's: the first word that is a combination; a lone
    // key only where no word has modifiers (GNOME's "Press F12").
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList words = description.split(separators, Qt::SkipEmptyParts);
    for (const QString& w : words)
        if (w.size() > 1 && w.contains(QLatin1Char('+')))
            if (const std::optional<quint32> code = CodeOfPlusCombination(w))
                return code;
    for (const QString& w : words)
        if (!w.contains(QLatin1Char('+')))
            if (const std::optional<quint32> code = CodeOfPlusCombination(w))
                return code;
    return std::nullopt;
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
