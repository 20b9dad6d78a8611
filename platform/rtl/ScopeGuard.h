#pragma once
// TFinally runs an action on the way out of a scope, as a finally block does:
//
//     TFinally restore{[&] { Put(saved); }};
//
// When the scope is left normally, an exception from the action propagates.
// While another exception is already on its way out, a failure of the action
// gives way to it (the action's exception is dropped, the first one goes on),
// so that cleaning up never ends the process. An aggregate: make it in place.
#include <exception>

namespace rtl {

template <typename F>
struct TFinally {
    F Action;
    int Pending = std::uncaught_exceptions();

    ~TFinally() noexcept(false) {
        if (std::uncaught_exceptions() > Pending) {
            try {
                Action();
            } catch (...) {
            }
            return;
        }
        Action();
    }
};
template <typename F>
TFinally(F) -> TFinally<F>;

}  // namespace rtl
