#pragma once

#include <utility>
#include <vector>

#include "runtime/cancellable.h"
#include "runtime/observable_value.h"
#include "runtime/subject.h"
#include "viewmodels/observable_setting.h"

namespace zd {

// The observable-object side of a view model: one change notification (`objectWillChange`) that
// fires before any of the object's published properties takes a new value, so an observer can
// re-read the whole object; each property also keeps its own publisher.
class ObservableObject {
public:
    ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;
    virtual ~ObservableObject() = default;

    Subject<Unit> objectWillChange;

protected:
    // Routes every assignment of `property` through objectWillChange. Call once per property from
    // the constructor; the links end with the object.
    template <class T>
    void publishes(ObservableValue<T>& property) {
        links_.push_back(property.onChange([this](const T&) { objectWillChange.send(Unit{}); }));
    }
    template <class T>
    void publishes(ObservableSetting<T>& property) {
        links_.push_back(property.onChange([this](const T&) { objectWillChange.send(Unit{}); }));
    }

private:
    std::vector<Cancellable> links_;
};

}  // namespace zd
