// A checking or listing run, real or previewed: configuration, exemption list,
// user file, the scan with its result lines, and the bulletin.
#pragma once

#include "platform/host.h"
#include "run/command_line.h"
#include "run/run.h"

namespace vordale {

// `command` is a run (CommandKind::kRun) or its preview (kPreview).
ExitStatus check_board(const Command& command, Host& host);

}  // namespace vordale
