// Rows of the method table that forward to the engine: the engine's member function is bound
// with its own parameters (less a leading context), and without an engine the call answers
// "local engine not initialized". Rows with another answer without an engine bind a function
// of their own with shell::Bind.
#pragma once

#include <string>

#include "desktop/app.h"
#include "desktop/shell/bind.h"
#include "engine/localengine/engine.h"

namespace tamor::desktop {

template <class R, class... A>
void BindEngine(shell::MethodTable& table, const App& app, std::string name, R (localengine::Engine::*m)(A...)) {
  shell::Bind(table, std::move(name), [&app, m](const shell::bind_detail::StoredT<A>&... a) -> R {
    TAMOR_ASSIGN(localengine::Engine * engine, app.RequireEngine());
    return (engine->*m)(a...);
  });
}

template <class R, class... A>
void BindEngine(shell::MethodTable& table, const App& app, std::string name,
                R (localengine::Engine::*m)(A...) const) {
  shell::Bind(table, std::move(name), [&app, m](const shell::bind_detail::StoredT<A>&... a) -> R {
    TAMOR_ASSIGN(const localengine::Engine* engine, app.RequireEngine());
    return (engine->*m)(a...);
  });
}

// An operation of the user database takes a context first; a bound call has nothing to cancel
// it with, so it runs under the background context and the row takes the other parameters.
template <class R, class... A>
void BindEngine(shell::MethodTable& table, const App& app, std::string name,
                R (localengine::Engine::*m)(const Context&, A...)) {
  shell::Bind(table, std::move(name), [&app, m](const shell::bind_detail::StoredT<A>&... a) -> R {
    TAMOR_ASSIGN(localengine::Engine * engine, app.RequireEngine());
    return (engine->*m)(Context::Background(), a...);
  });
}

}  // namespace tamor::desktop
