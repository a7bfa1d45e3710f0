// The program's folder: where the editor finds its font files and the wrapper
// library. The folder of the running program; tests point it at the build's
// program folder instead.
#pragma once
#include <QString>

QString ProgramFolder();
void SetProgramFolder(const QString& folder);  // "" = the running program's folder
