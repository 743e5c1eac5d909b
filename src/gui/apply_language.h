#pragma once

#include <QString>

#include <span>

class QObject;

namespace skyloupe {

class LanguageFile;

// One interface text: the control `control` (its object name; empty for the window's caption) of
// the window `window` (its instance name) shows the language text of `key`. `tab` picks a tab of a
// tab control or an item of a drop-down list.
struct InterfaceText {
    const char* window;
    const char* control;
    const char* key;
    int tab = -1;
};

// Every interface text that comes from the language file, in the order they are set.
std::span<const InterfaceText> interfaceTexts();

// The control (or window) that shows `row`'s text; null when it does not exist.
QObject* interfaceTextTarget(const InterfaceText& row);

// Sets every interface text from `language`, in order; a missing key gives an empty text.
void applyInterfaceTexts(const LanguageFile& language);

// The text of `key` in the language in use, for the texts of dialogs made when they open; the
// designed (Polish) text where no language is chosen yet or the file has no such key.
QString textOrDesigned(const QString& key, const QString& designed);

} // namespace skyloupe
