/*
 * Loads the module's CAN database, by default the shipped 58207.dbc, strictly and with the J1939
 * identifier mask.
 */
#include "hbridge/module_dbc.h"

#include "hbridge/data_paths.h"

namespace corvel::hbridge {

candb::Database load_module_dbc() {
  return load_module_dbc(hbridge_data_file("58207.dbc"));
}

candb::Database load_module_dbc(const std::filesystem::path& path) {
  return candb::load_dbc_file(path, module_frame_id_mask, candb::DbcMode::strict);
}

}  // namespace corvel::hbridge
