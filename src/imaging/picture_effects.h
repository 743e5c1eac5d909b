#pragma once

#include "core/program_state.h"
#include "imaging/bitmap.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace skyloupe {

// The message shown when greyscale meets a picture that is not 24-bit.
inline const QString NotTwentyFourBitMessage = QStringLiteral("Not a 24Bit color bitmap!");

// Receives the messages of the picture operations; the windows show them in a modal box. Without a
// receiver they go to the warning log.
void setImageMessageHandler(std::function<void(const QString&)> handler);

// Turns a 24-bit picture into shades of grey in place: grey = (77 R + 151 G + 28 B) >> 8. Any other
// format is left unchanged after the "Not a 24Bit color bitmap!" message.
void makeGreyscale(Bitmap& bitmap);

// Converts the picture to 24 bits and inverts every colour byte; returns the same bitmap.
Bitmap& makeNegative(Bitmap& bitmap);

// Scales the picture to exactly width × height in place, keeping its pixel format. Each new pixel
// copies the nearest source pixel: no smoothing and no new colours. A width or height below 1
// leaves the picture unchanged; a side above Bitmap::MaxSide fails with ImageError.
void resizeBitmap(Bitmap& bitmap, qint32 width, qint32 height);

// Where an overlay text of the measured size goes on a picture, by its position code.
// Codes above 4 have no place: the text is not drawn.
std::optional<QPoint> overlayTextOrigin(const OverlayTextStyle& style, QSize picture, QSize text);

// An overlay colour value (0x00BBGGRR: red in the lowest byte) as a colour, and a colour as such a value.
QColor colorFromValue(qint32 value);
qint32 colorValue(const QColor& color);

// The font an overlay text is drawn in: plain, style.fontName (the default sans-serif face when empty
// or unknown), round(size × 96 / 72) pixels high.
QFont overlayFont(const OverlayTextStyle& style);

// The families a font list offers for the overlays, out of the installed ones: each family once,
// without the foundry that the font database adds in brackets to a name several foundries share,
// and without the names that only add a cut (weight, width or slant: "DejaVu Sans Light") to
// another listed family. The first spelling of each name keeps its place.
QStringList overlayFontFamilies(const QStringList& installed);

// The edge drawn around overlay text: dark around light text, light around dark.
QColor outlineColor(const QColor& text);

// Draws style.text once on the picture, if style.enabled (a picture of another format becomes
// 24-bit): plain font of style.fontName (the default sans-serif face when empty or unknown) at
// round(size × 96 / 72) pixels, colour style.color (0x00BBGGRR), transparent background, top-left
// corner of the text's cell at the position the code gives; with style.outline, first a one-pixel
// edge in the outline colour all round. Text outside the picture is cut off. Sizes of 0 or below
// draw nothing.
void drawOverlayText(const OverlayTextStyle& style, Bitmap& bitmap);

} // namespace skyloupe
