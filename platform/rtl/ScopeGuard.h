#pragma once
// TFinally runs an action on the way out of a scope, as a finally block does:
//
//     TFinally restore{[&] { Put(saved); }};
//
// When the scope is left normally, an exception from the action propagates.
// While another exception is already on its way out, a failure of the action
// gives way to it (the action's exception is dropped, the first one goes on),
// so that cleaning up never ends the process. Dismiss() cancels the action.
//
// TOnFailure runs its action only when the scope is left by an exception (the
// undo of a step that stands once the scope ends normally):
//
//     TOnFailure unlink{[&] { Remove(name); }};
//
// Its action's own failure gives way to the exception in flight.
// Both are aggregates: make them in place.
#include <exception>

namespace rtl {

template <typename F>
struct TFinally {
    F Action;
    int Pending = std::uncaught_exceptions();
    bool Dismissed = false;

    void Dismiss() { Dismissed = true; }

    ~TFinally() noexcept(false) {
        if (Dismissed) return;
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

template <typename F>
struct TOnFailure {
    F Action;
    int Pending = std::uncaught_exceptions();

    ~TOnFailure() {
        if (std::uncaught_exceptions() <= Pending) return;
        try {
            Action();
        } catch (...) {
        }
    }
};
template <typename F>
TOnFailure(F) -> TOnFailure<F>;

}  // namespace rtl
