// pyl71 save, restore and diff: the chip's state as a memory image file.
#ifndef PYL71_TOOLS_STATE_COMMANDS_H
#define PYL71_TOOLS_STATE_COMMANDS_H

#include "RegisterCommands.h"

#include <optional>

namespace pyl71cli {

// What needs no board, before any board is opened: a file that cannot be
// read or is refused (exit 2, nothing sent), restore --dry-run, a diff of two
// files. nullopt when the board is needed.
std::optional<int> runStateWithoutBoard(const Command& command, bool json, Report& out);

int runSave(PylHandle handle, const SaveCommand& save, Report& out);
int runRestore(PylHandle handle, const RestoreCommand& restore, Report& out);
int runDiff(PylHandle handle, const DiffCommand& diff, bool json, Report& out);

}  // namespace pyl71cli

#endif
