#pragma once
// The CAN adapter layer in one include, for its users (the CAN bus service, the loader, tools).
//
// The whole path of a bus service:
//
//   using namespace corvel::canio;
//   std::unique_ptr<Bus> bus;
//   try {
//     bus = open_bus(interface, channel, bitrate);       // "virtual", "vcan0", 250000
//   } catch (const CanInitializationError& e) { ... e.what() says why ... }
//   Notifier notifier(*bus, {[this](const Message& frame) { on_frame(frame); }});
//                                                        // on_frame runs on the reader thread
//   try { bus->send(frame); } catch (const CanOperationError& e) { e.error_code() == ENOBUFS ... }
//   auto task = bus->send_periodic(frame, std::chrono::milliseconds(100));
//   task->modify_data(new_frame);  task->stop();
//   BusState state = bus->state();                       // ErrorActive, ErrorPassive, BusOff
//   std::optional<std::string> text = bus->status_text(); // the adapter's own line, if any
//   for (const BusConfig& c : detect_available_configs(interface)) ... c.channel ...
//   notifier.stop();                                     // before the bus goes
//   bus->shutdown();
//
// available_interfaces() is the list of driver names this platform offers.
#include "canio/bus.h"
#include "canio/cyclic_send_task.h"
#include "canio/errors.h"
#include "canio/interfaces.h"
#include "canio/message.h"
#include "canio/notifier.h"
