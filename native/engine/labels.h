#pragma once
// For the layers: the labels of live windows or web views, readable from any
// thread. A layer's own records (widgets, pointers) stay on the ui thread;
// this set mirrors their labels so has_window, has_view and view_labels can
// answer a worker without touching them.

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace engine {

class LabelSet {
 public:
  // False when the label is there already.
  bool insert(std::string const& label) {
    std::lock_guard lock(mutex_);
    return labels_.insert(label).second;
  }
  void erase(std::string const& label) {
    std::lock_guard lock(mutex_);
    labels_.erase(label);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    labels_.clear();
  }
  bool contains(std::string const& label) const {
    std::lock_guard lock(mutex_);
    return labels_.count(label) > 0;
  }
  std::vector<std::string> list() const {
    std::lock_guard lock(mutex_);
    return {labels_.begin(), labels_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> labels_;
};

}  // namespace engine
