/*
 * Out-of-line Module members: delegate changes go to the context's engine along with this module,
 * and text() builds the module's display form.
 */
#include "engine/module.h"

#include <fmt/format.h>

#include "engine/context.h"
#include "engine/engine.h"

namespace corvel {

Module::Module(Context& context, std::string name, std::optional<std::string> registered_path)
    : m_context(context), m_name(std::move(name)), m_registered_path(std::move(registered_path)) {}

void Module::add_module_delegate(LifecycleObject& delegate) { m_context.engine().add_delegate(delegate, *this); }

void Module::remove_module_delegate(LifecycleObject& delegate) {
  m_context.engine().remove_delegate(delegate, *this);
}

// This also serves as lifecycle_name; kind() gives the subclass's word when it is overridden.
std::string Module::text() const { return fmt::format("<{} {} in {}>", kind(), m_name, m_context.context_text()); }

}  // namespace corvel
