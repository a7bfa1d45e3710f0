/*
 * Resolves the program folder in this order: a folder set through SetProgramFolder, else the
 * application's directory, else the directory of /proc/self/exe while no application object
 * exists.
 */
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString g_folder;
}

QString ProgramFolder() {
    if (!g_folder.isEmpty()) return g_folder;
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

void SetProgramFolder(const QString& folder) {
    g_folder = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}
