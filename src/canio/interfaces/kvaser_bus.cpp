/*
 * Always throws, because the vendor library is not available.
 */
#include "canio/interfaces/kvaser_bus.h"

#include "canio/errors.h"

namespace corvel::canio {

void open_kvaser_bus(const std::string&) { throw CanInitializationError(kvaser_unavailable_text); }

}  // namespace corvel::canio
