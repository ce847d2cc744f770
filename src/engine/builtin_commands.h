#pragma once
// Registration of the kernel's built-in console commands, one function per family.
namespace corvel {

class Engine;

void register_kernel_commands(Engine& engine);
void register_service_commands(Engine& engine);
void register_batch_commands(Engine& engine);
void register_channel_commands(Engine& engine);
void register_settings_commands(Engine& engine);

}  // namespace corvel
