#pragma once
// The H-bridge module's CAN database, as the device service and the control pane load it: our own
// `58207.dbc` from the module's data folder, read strictly (a fault in a file we ship is to be
// fixed, not read around) with the identifier mask that keeps only the J1939 PDU format and PDU
// specific bytes.
#include <cstdint>
#include <filesystem>

#include "candb/database.h"

namespace corvel::hbridge {

inline constexpr uint32_t module_frame_id_mask = 0xFFFF00;

// Throws candb::DbcError when the file is missing, unreadable or not exactly right.
candb::Database load_module_dbc();
candb::Database load_module_dbc(const std::filesystem::path& path);

}  // namespace corvel::hbridge
