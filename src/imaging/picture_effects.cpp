#include "imaging/picture_effects.h"

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPoint>
#include <QRegularExpression>
#include <QSet>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace skyloupe {

namespace {

std::function<void(const QString&)>& messageHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

void showMessage(const QString& text) {
    if (messageHandler()) {
        messageHandler()(text);
    } else {
        qWarning("%s", qPrintable(text));
    }
}

constexpr int LogicalDpi = 96;

} // namespace

void setImageMessageHandler(std::function<void(const QString&)> handler) {
    messageHandler() = std::move(handler);
}

void makeGreyscale(Bitmap& bitmap) {
    if (bitmap.format() != PixelFormat::Bgr24) {
        showMessage(NotTwentyFourBitMessage);
        return;
    }
    const int width = bitmap.width();
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t* pixel = bitmap.row(y);
        for (int x = 0; x < width; ++x, pixel += 3) {
            const auto grey = static_cast<std::uint8_t>((77u * pixel[2] + 151u * pixel[1] + 28u * pixel[0]) >> 8);
            pixel[0] = grey;
            pixel[1] = grey;
            pixel[2] = grey;
        }
    }
}

Bitmap& makeNegative(Bitmap& bitmap) {
    bitmap.convertToBgr24();
    const std::size_t rowBytes = static_cast<std::size_t>(bitmap.width()) * 3;
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t* bytes = bitmap.row(y);
        std::size_t i = 0;
        // 255 - v is v with every bit flipped: eight bytes at a time.
        for (; i + 8 <= rowBytes; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            word = ~word;
            std::memcpy(bytes + i, &word, 8);
        }
        for (; i < rowBytes; ++i) {
            bytes[i] = static_cast<std::uint8_t>(255 - bytes[i]);
        }
    }
    return bitmap;
}

void resizeBitmap(Bitmap& bitmap, qint32 width, qint32 height) {
    if (width < 1 || height < 1 || bitmap.isNull()) {
        return;
    }
    if (width == bitmap.width() && height == bitmap.height()) {
        return;
    }
    const int bits = bitsPerPixel(bitmap.format());
    // Black only where pixels are assembled bit by bit.
    Bitmap resized(width, height, bitmap.format(), bits < 8 ? Bitmap::Content::Black : Bitmap::Content::Unset);
    resized.palette() = bitmap.palette();
    resized.setMasks(bitmap.masks());
    std::vector<int> sourceX(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        sourceX[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * bitmap.width() / width);
    }
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        const int sourceY = static_cast<int>(static_cast<std::int64_t>(y) * bitmap.height() / height);
        const std::uint8_t* in = bitmap.row(sourceY);
        std::uint8_t* out = resized.row(y);
        std::memset(out + rowBytes, 0, resized.stride() - rowBytes);
        if (bits == 24) {
            for (int x = 0; x < width; ++x, out += 3) {
                const std::uint8_t* pixel = in + std::ptrdiff_t(sourceX[static_cast<std::size_t>(x)]) * 3;
                out[0] = pixel[0];
                out[1] = pixel[1];
                out[2] = pixel[2];
            }
        } else if (bits >= 8) {
            const int bytes = bits / 8;
            for (int x = 0; x < width; ++x) {
                std::memcpy(out + std::ptrdiff_t(x) * bytes,
                            in + std::ptrdiff_t(sourceX[static_cast<std::size_t>(x)]) * bytes, bytes);
            }
        } else {
            const unsigned mask = (1u << bits) - 1;
            for (int x = 0; x < width; ++x) {
                const int from = sourceX[static_cast<std::size_t>(x)] * bits;
                const unsigned value = (in[from / 8] >> (8 - bits - from % 8)) & mask;
                const int to = x * bits;
                out[to / 8] = static_cast<std::uint8_t>(out[to / 8] | (value << (8 - bits - to % 8)));
            }
        }
    }
    bitmap = std::move(resized);
}

std::optional<QPoint> overlayTextOrigin(const OverlayTextStyle& style, QSize picture, QSize text) {
    // Any margin is allowed; the sums are taken wide, and a text placed that far out lands just as
    // far outside the picture without overflowing where it is drawn.
    const qint64 w = picture.width();
    const qint64 h = picture.height();
    const qint64 m = style.margin;
    const auto point = [](qint64 x, qint64 y) {
        constexpr qint64 FarOutside = 1 << 24; // well past any picture and any text
        return QPoint(static_cast<int>(std::clamp(x, -FarOutside, FarOutside)),
                      static_cast<int>(std::clamp(y, -FarOutside, FarOutside)));
    };
    switch (style.position) {
    case BottomRight:
        return point(w - m - text.width(), h - m - text.height());
    case BottomLeft:
        return point(m, h - m - text.height());
    case TopRight:
        return point(w - m - text.width(), m);
    case TopLeft:
        return point(m, m);
    case Centre:
        return point(w / 2 - text.width() / 2, h / 2 - text.height() / 2);
    default:
        return std::nullopt;
    }
}

QColor colorFromValue(qint32 value) {
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

qint32 colorValue(const QColor& color) {
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

QFont overlayFont(const OverlayTextStyle& style) {
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    if (!style.fontName.isEmpty()) {
        font.setFamily(style.fontName);
    }
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.size * double(LogicalDpi) / 72.0))));
    return font;
}

QStringList overlayFontFamilies(const QStringList& installed) {
    // "Family [Foundry]" → "Family"
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    // The words of a cut's name, as the font files spell them.
    static const QRegularExpression cutWords(
        QStringLiteral("^(?:\\s+(?:Thin|Hairline|Extra|Ultra|Semi|Demi|Light|Book|Regular|Normal|Medium|Bold|Heavy|"
                       "Black|Condensed|Cond|Expanded|Narrow|Wide|Italic|Oblique|"
                       "(?:Extra|Ultra|Semi|Demi)(?:Light|Bold|Condensed|Expanded)))+$"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    QSet<QString> seen;
    for (const QString& family : installed) {
        QString name = family;
        name.remove(foundry);
        if (!name.isEmpty() && !seen.contains(name.toCaseFolded())) {
            seen.insert(name.toCaseFolded());
            names << name;
        }
    }
    const auto isCutOfAnother = [&](const QString& name) {
        // Every shorter name made of the leading words of this one.
        for (qsizetype space = name.lastIndexOf(u' '); space > 0; space = name.lastIndexOf(u' ', space - 1)) {
            if (seen.contains(name.left(space).toCaseFolded()) && cutWords.match(name.mid(space)).hasMatch()) {
                return true;
            }
        }
        return false;
    };
    names.removeIf(isCutOfAnother);
    return names;
}

QColor outlineColor(const QColor& text) {
    return qGray(text.rgb()) >= 128 ? QColor(Qt::black) : QColor(Qt::white);
}

void drawOverlayText(const OverlayTextStyle& style, Bitmap& bitmap) {
    if (!style.enabled || style.size <= 0 || bitmap.isNull()) {
        return;
    }
    const QFont font = overlayFont(style);
    const QFontMetrics metrics(font);
    const QSize textSize(metrics.horizontalAdvance(style.text), metrics.ascent() + metrics.descent());
    const std::optional<QPoint> origin = overlayTextOrigin(style, QSize(bitmap.width(), bitmap.height()), textSize);
    if (!origin || style.text.isEmpty()) {
        return;
    }
    // Text is drawn in full colour: a palette or 16-bit picture becomes a 24-bit one first.
    bitmap.convertToBgr24();
    // The picture's own rows, painted in place.
    QImage canvas(bitmap.bits(), bitmap.width(), bitmap.height(), static_cast<qsizetype>(bitmap.stride()),
                  QImage::Format_BGR888);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setBackgroundMode(Qt::TransparentMode);
    // The text shaped once; with the outline, its glyphs are drawn in the outline colour at the
    // eight neighbouring offsets first, then in the text's colour on top.
    QTextLayout layout(style.text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> glyphs = layout.glyphRuns();
    const QPointF lineOrigin(origin->x(), origin->y());
    const auto drawAt = [&](QPointF at) {
        for (const QGlyphRun& run : glyphs) {
            painter.drawGlyphRun(at, run);
        }
    };
    const QColor color = colorFromValue(style.color);
    if (style.outline) {
        painter.setPen(outlineColor(color));
        for (const QPointF offset : {QPointF(-1, -1), QPointF(0, -1), QPointF(1, -1), QPointF(-1, 0), QPointF(1, 0),
                                     QPointF(-1, 1), QPointF(0, 1), QPointF(1, 1)}) {
            drawAt(lineOrigin + offset);
        }
    }
    painter.setPen(color);
    drawAt(lineOrigin);
}

} // namespace skyloupe
