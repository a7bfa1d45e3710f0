// Which faces really draw a text: its glyph runs as Qt lays it out on one line.
// QFontInfo and exactMatch() say yes even for a fallback face; the runs do not.
#pragma once
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>

inline QList<QGlyphRun> GlyphRuns(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return layout.glyphRuns();
}

// The families of the faces that drew the glyph runs of the text.
inline QStringList DrawingFamilies(const QFont& font, const QString& text) {
    QStringList families;
    for (const QGlyphRun& run : GlyphRuns(font, text)) families << run.rawFont().familyName();
    families.removeDuplicates();
    return families;
}
