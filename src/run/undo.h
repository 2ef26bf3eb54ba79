// `vordale --undo`: takes the last checking run back by its journal VORDALE.UND,
// newest line first, putting back the old level of every record that still holds
// the run's new level and the same name, and leaving (and naming) every record the
// board changed since. `vordale -n --undo` shows the same lines and writes nothing.
//
// Standard output, besides the run's own abort messages for VORDALE.CFG and the
// user file (status 2, 3, 4), the lock wait and the " DRY RUN: " lines of a preview:
//
//      >=*=<   UNDOING VORDALE 20 30 15 5 OF 2026-12-22 03:00:01   >=*=<    (centred)
//
//                      JOHN SMITH is back at level 20                        (centred)
//        JANE DOE (RECORD 7) was changed since: left at level 45             (centred)
//        OLD USER (RECORD 9) is no longer in SFUSERS.DAT: left               (centred)
//
//    PUT BACK: 1. LEFT AS THE BOARD CHANGED THEM: 2.
//    VORDALE.BBS STILL SHOWS THE RUN THAT WAS UNDONE.
//
// and, where they hold: " PUT BACK BY AN EARLIER UNDO: N." before the counts;
// " INTERRUPTED AFTER RECORD N: THE REST WAS NOT PUT BACK!" (or " INTERRUPTED BEFORE
// THE FIRST RECORD: NOTHING WAS PUT BACK!"), " ERROR: VORDALE.UND FAILED AFTER RECORD
// N: THE REST WAS NOT PUT BACK!" or " NOT PUT BACK FOR AN ERROR: N." with
// " VORDALE --UNDO AGAIN PUTS BACK THE REST." after the counts. Refusals, before
// anything is written: " NOTHING TO UNDO: THERE IS NO VORDALE.UND HERE!" and
// " NOTHING TO UNDO: THE RUN OF TIME WAS UNDONE ALREADY!" (status 7),
// " ERROR: VORDALE.UND IS FOR ANOTHER SFUSERS.DAT: NOTHING WAS CHANGED!" (status 3),
// " ERROR: VORDALE.UND IS DAMAGED AT LINE N: NOTHING WAS CHANGED!",
// " ERROR: VORDALE.UND COULD NOT BE READ: NOTHING WAS CHANGED!" and
// " ERROR: VORDALE.UND COULD NOT BE WRITTEN: NOTHING WAS CHANGED!" (status 5).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host.h"
#include "run/command_line.h"
#include "run/run.h"

namespace vordale {

enum class UndoMode {
  kReal,
  kPreview,  // the same lines, nothing written, no lock
};

// `wait_seconds` limits the wait for another run's lock (--wait), as in a run.
ExitStatus run_undo(UndoMode mode, Host& host,
                    std::optional<int64_t> wait_seconds = std::nullopt);

// The undo a command line asks for (CommandKind::kUndo or kPreviewUndo), with its
// --wait.
ExitStatus undo_board(const Command& command, Host& host);

}  // namespace vordale
