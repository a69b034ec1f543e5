#pragma once

#include <functional>
#include <memory>

#include "runtime/cancellable.h"

namespace zd {

class ObservableObject;

// Redraws a view after its view model changed. A view model announces a change before it stores
// the new value, so the refresh runs on a later turn of the main queue, where every value is in
// place; a burst of changes in one turn gives one refresh. Nothing runs once the observer is gone.
class ModelObserver {
public:
    ModelObserver() = default;
    ModelObserver(ObservableObject& model, std::function<void()> refresh);
    ~ModelObserver();
    ModelObserver(ModelObserver&&) = default;
    ModelObserver& operator=(ModelObserver&&) = default;

private:
    struct State;
    std::shared_ptr<State> state_;
    Cancellable subscription_;
};

}  // namespace zd
