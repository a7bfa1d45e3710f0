// The editor's own windows, in one explicit list (WindowKinds.cpp).
#pragma once
#include "ChildWindows.h"

WindowKinds EditorWindowKinds();
