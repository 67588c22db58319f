#include "app/flood_budget.h"

#include <algorithm>

namespace corvane::shell {

void FloodBudgets::held_back(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = floods_.find(name);
    if (it == floods_.end())
        it = floods_.emplace(std::string(name), Flood{hub_->limits().data_budget}).first;
    it->second.held = true;
}

void FloodBudgets::room(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = floods_.find(name);
    if (it == floods_.end() || !it->second.held) return;
    Flood& f = it->second;
    f.held = false;
    if (f.typed) return;
    f.budget = std::max(f.budget, std::min(f.budget * 2, flood_));
    hub_->set_data_budget(name, f.budget);
}

void FloodBudgets::typed(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = floods_.find(name);
    if (it == floods_.end()) return;  // not flooding: the budget is the small one
    it->second = {hub_->limits().data_budget, false, true};
    hub_->set_data_budget(name, it->second.budget);
}

void FloodBudgets::paused(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = floods_.find(name);
    if (it == floods_.end()) return;
    floods_.erase(it);
    hub_->set_data_budget(name, hub_->limits().data_budget);
}

}  // namespace corvane::shell
