#pragma once
// The H-bridge plug-in. Register: the device provider 'provider/device/hbridge' (HBridgeDevice),
// the device information record 'dev_info/58207' and the `hbridge` commands with their control
// sender. PreBoot: restarts every saved H-bridge device — each profile section whose name begins
// with "hbridge" — with "service device start -p <section> hbridge", so that the device plug-in
// finds them at Boot. Preshutdown: stops the cyclic control frame.
#include "engine/plugin.h"

namespace corvel::hbridge {

PluginPtr make_hbridge_plugin();

}  // namespace corvel::hbridge
