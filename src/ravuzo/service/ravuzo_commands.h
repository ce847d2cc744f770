#pragma once
// The console commands of the loader, registered on the target the active loader service is
// registered with (the engine's root):
//
//   ravuzo                          hands on the active loader service (type ravuzo)
//   ravuzo scan                     READ_BOOT_INFO to every address but the tool's; lists answers
//   ravuzo jump <address>           JUMP_TO_APP          "Address 17 jumped to app"
//   ravuzo oeminfo <address>        READ_OEM_INFO        "OEM info response from 17: …"
//   ravuzo appinfo <address>        READ_APP_INFO        "Appinfo response from 17: …"
//   ravuzo bootinfo <address>       READ_BOOT_INFO       "Bootinfo response from 17: …"
//   ravuzo erase <address>          ERASE_FLASH          "Erase response from 17: …"
//   ravuzo program [-e] <address> <file>   the firmware update on its own thread
//
// <address> is 0 to 253 (decimal or 0x-hexadecimal). Queries print "[red]Timeout waiting for
// response" when no answer came in time (1 s, erase 3 s). The subcommands hand on an empty value.
namespace corvel {
class Context;
}

namespace corvel::ravuzo {

void register_ravuzo_commands(Context& target);

}  // namespace corvel::ravuzo
