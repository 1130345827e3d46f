// SPDX-License-Identifier: MIT
// The whole run: open graphics, show the seven frames one after another, each
// followed by a wait for a line of input and a clear, then close graphics.
#pragma once

// Returns after CloseGraph; a failed wait ends the process with the run-time
// error report instead.
void RunSequence();
