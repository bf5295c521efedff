// Which files to download: every server entry whose local file under Game is
// missing or differs in byte sum or size, in server-list order.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "files/FileRecord.h"
#include "files/LocalInventory.h"

namespace zarn {

// Scans the local folder "Game" below the install folder `root`, writes the
// scan's duration as "Time = %.3f ms\n" to the debug output, and appends to
// `updateFiles` a copy of each server entry that is not current locally. The
// first local entry with the same path alone decides. The inventory trusts the
// state it keeps beside "Game" unless `mode` asks to read every file. False,
// with nothing appended, when `stop` was asked for during the scan.
bool PlanUpdate(const std::vector<FileRecord>& serverFiles, std::vector<FileRecord>& updateFiles,
                const std::string& root = ".", InventoryMode mode = InventoryMode::Trusted, std::stop_token stop = {});

}  // namespace zarn
