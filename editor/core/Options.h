// The editor's command line: what it asks for, or why it is refused.
//
//   PylEditor71J [--lang en|ja] [--board N | --port PATH]
//
// Qt's own options (-platform NAME, -display NAME, ...) pass through to Qt.
#pragma once
#include "Language.h"

#include <optional>
#include <string>
#include <vector>

struct EditorOptions {
    bool help = false;
    bool version = false;
    std::optional<Language> language;  // nothing: PYL71_LANG, else Japanese
    std::optional<int> board;          // --board N
    std::optional<std::string> port;   // --port PATH
    std::string error;                 // not empty: the command line is refused (status 2)
};

// args: the arguments after the program's name.
EditorOptions ParseEditorOptions(const std::vector<std::string>& args);

// The language from the options, else from PYL71_LANG (value given, may be
// null); an unknown PYL71_LANG is an error too.
std::optional<Language> ChosenLanguage(const EditorOptions& options, const char* environment,
                                       std::string& error);

std::string EditorUsage();
