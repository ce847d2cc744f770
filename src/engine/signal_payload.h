#pragma once
// The arguments of one queued signal, type-erased. Like std::any, but a payload of up to
// `inline_size` bytes (a CAN frame, a J1939 PDU, a few numbers and texts) lives inside the object:
// a signal queued on a reader thread and delivered on another then costs no allocation there and
// no free here, which on a busy bus is most of what queueing costs.
//
//   SignalPayload p(std::tuple<int, std::string>(3, "x"));
//   const auto* args = p.get<std::tuple<int, std::string>>();   // nullptr for any other type
#include <cstddef>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace corvel {

class SignalPayload {
public:
  static constexpr std::size_t inline_size = 112;

  template <class T, class D = std::decay_t<T>, class = std::enable_if_t<!std::is_same_v<D, SignalPayload>>>
  explicit SignalPayload(T&& value) : m_ops(&ops_for<D>) {
    if constexpr (fits<D>) {
      m_ptr = ::new (static_cast<void*>(m_inline)) D(std::forward<T>(value));
    } else {
      m_ptr = new D(std::forward<T>(value));
    }
  }
  SignalPayload(SignalPayload&& other) noexcept { take(other); }
  SignalPayload& operator=(SignalPayload&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  SignalPayload(const SignalPayload&) = delete;
  SignalPayload& operator=(const SignalPayload&) = delete;
  ~SignalPayload() { reset(); }

  // The value when it is a T, else nullptr.
  template <class T>
  const T* get() const {
    if (!m_ops) return nullptr;
    if (m_ops == &ops_for<T> || *m_ops->type == typeid(T)) return static_cast<const T*>(m_ptr);
    return nullptr;
  }
  const std::type_info& type() const { return m_ops ? *m_ops->type : typeid(void); }

private:
  struct Ops {
    const std::type_info* type;
    bool stored_inline;
    void (*relocate)(void* to, void* from) noexcept;  // inline only: move-construct, destroy the source
    void (*destroy)(void* value) noexcept;            // inline: destructor; on the heap: delete
  };

  template <class D>
  static constexpr bool fits = sizeof(D) <= inline_size && alignof(D) <= alignof(std::max_align_t) &&
                               std::is_nothrow_move_constructible_v<D>;

  template <class D>
  static constexpr Ops make_ops() {
    if constexpr (fits<D>) {
      return Ops{&typeid(D), true,
                 [](void* to, void* from) noexcept {
                   ::new (to) D(std::move(*static_cast<D*>(from)));
                   static_cast<D*>(from)->~D();
                 },
                 [](void* value) noexcept { static_cast<D*>(value)->~D(); }};
    } else {
      return Ops{&typeid(D), false, nullptr, [](void* value) noexcept { delete static_cast<D*>(value); }};
    }
  }
  template <class D>
  static inline const Ops ops_for = make_ops<D>();

  void take(SignalPayload& other) noexcept {
    m_ops = other.m_ops;
    if (m_ops && m_ops->stored_inline) {
      m_ops->relocate(m_inline, other.m_ptr);
      m_ptr = m_inline;
    } else {
      m_ptr = other.m_ptr;
    }
    other.m_ops = nullptr;
    other.m_ptr = nullptr;
  }
  void reset() noexcept {
    if (m_ops) m_ops->destroy(m_ptr);
    m_ops = nullptr;
    m_ptr = nullptr;
  }

  const Ops* m_ops = nullptr;
  void* m_ptr = nullptr;
  alignas(std::max_align_t) unsigned char m_inline[inline_size];
};

}  // namespace corvel
