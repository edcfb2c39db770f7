// The bound review-dashboard methods: each forwards to the engine's operation of the same
// name. The module library needs no database, and without an engine it is an empty list.
#include "desktop/app_bind.h"

namespace tamor::desktop {

void App::BindReviewMethods() {
  using localengine::Engine;
  BindEngine(methods_, *this, "ListReviewDashboards", &Engine::ListReviewDashboards);
  BindEngine(methods_, *this, "CreateReviewDashboard", &Engine::CreateReviewDashboard);
  BindEngine(methods_, *this, "UpdateReviewDashboard", &Engine::UpdateReviewDashboard);
  BindEngine(methods_, *this, "DeleteReviewDashboard", &Engine::DeleteReviewDashboard);
  BindEngine(methods_, *this, "CopyReviewDashboard", &Engine::CopyReviewDashboard);
  shell::Bind(methods_, "ListReviewLibrary", [this] {
    auto engine = RequireEngine();
    return engine ? (*engine)->ListReviewLibrary() : std::vector<localengine::ReviewLibraryItem>{};
  });
  BindEngine(methods_, *this, "ListReviewModules", &Engine::ListReviewModules);
  BindEngine(methods_, *this, "CreateReviewModule", &Engine::CreateReviewModule);
  BindEngine(methods_, *this, "UpdateReviewModule", &Engine::UpdateReviewModule);
  BindEngine(methods_, *this, "DeleteReviewModule", &Engine::DeleteReviewModule);
}

}  // namespace tamor::desktop
