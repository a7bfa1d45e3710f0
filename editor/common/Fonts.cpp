/*
 * Loads the editor's two font files from the program folder into this process's font database and
 * keeps their ids, so a repeated install is skipped and a failed one can be undone. It also builds
 * the QFont objects the windows use. The Japanese face name is mapped once, on the first install
 * or the first Font_MsGothic call. It maps to the bundled bitmap family first, then to installed
 * Japanese faces.
 */
#include "Fonts.h"

#include "ProgramFolder.h"

#include <QDir>
#include <QFontDatabase>

namespace {
int g_fixId = -1;
int g_boldId = -1;

// Returns -1 when Qt cannot load the file, and also when the file loads but yields no family; in
// that case the id is removed, so nothing stays registered.
int Install(const char* file) {
    const QString path = QDir(ProgramFolder()).filePath(QString::fromLatin1(file));
    const int id = QFontDatabase::addApplicationFont(path);
    if (id >= 0 && QFontDatabase::applicationFontFamilies(id).isEmpty()) {
        QFontDatabase::removeApplicationFont(id);
        return -1;
    }
    return id;
}

void MapJapaneseFace() {
    // The dialogs name the face "ＭＳ ゴシック": the editor's bitmap face draws
    // it, and a Japanese Gothic face of the system any glyph that face lacks.
    static bool done = false;
    if (done) return;
    done = true;
    QFont::insertSubstitutions(
        QStringLiteral("ＭＳ ゴシック"),
        QStringList{QString::fromLatin1(JapaneseBitmapFamily)} + JapaneseFallbackFamilies());
}
}  // namespace

QStringList JapaneseFallbackFamilies() {
    return {QStringLiteral("IPAGothic"), QStringLiteral("IPAゴシック"),
            QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL Gothic")};
}

bool Fonts_Install() {
    MapJapaneseFace();
    // An id already held is kept, so a second call after success loads nothing. After the bold
    // file fails, the fix file is dropped too, so both are retried together on the next call.
    if (g_fixId < 0) g_fixId = Install(FontFileFix);
    if (g_fixId < 0) return false;
    if (g_boldId < 0) g_boldId = Install(FontFileBold);
    if (g_boldId < 0) {
        QFontDatabase::removeApplicationFont(g_fixId);
        g_fixId = -1;
        return false;
    }
    return true;
}

void Fonts_Remove() {
    if (g_fixId >= 0) QFontDatabase::removeApplicationFont(g_fixId);
    if (g_boldId >= 0) QFontDatabase::removeApplicationFont(g_boldId);
    g_fixId = g_boldId = -1;
}

bool Fonts_Installed() { return g_fixId >= 0 && g_boldId >= 0; }

QFont Font_MoragoFix(double pointSize, bool bold) {
    QFont f(QStringLiteral("MoragoFix"));
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setKerning(false);
    return f;
}

QFont Font_MoragoB(double pointSize, bool bold) {
    QFont f(QStringLiteral("Morago_b"));
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    f.setKerning(false);
    return f;
}

QFont Font_MsGothic(double pointSize, bool bold) {
    // Maps the face itself, so the name resolves even when Fonts_Install has not run.
    MapJapaneseFace();
    QFont f(QStringLiteral("ＭＳ ゴシック"));
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}
