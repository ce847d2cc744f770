/*
 * Builds each J1939 argument converter as a ranged integer over that field's bounds.
 */
#include "j1939/service/console_args.h"

namespace corvel::j1939 {

Converter sa_arg() { return type::ranged_int(0, 255); }
Converter pgn_arg() { return type::ranged_int(0, 262143); }
Converter pri_arg() { return type::ranged_int(0, 7); }

}  // namespace corvel::j1939
