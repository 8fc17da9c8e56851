#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "QuorKitPrivate/InputSourceKit/InputSource.h"
#include "QuorKitPrivate/InputSourceKit/InputSourceServiceClient.h"

class QComboBox;

namespace QuorKitPrivate {

// "Preferred Input Source:": "None" and the enabled keyboard layouts. A choice is stored at once
// and takes effect at the next activation of the panel. While shown, it follows changes of the
// enabled layouts through the service's stream.
class InputSourcePickerView final : public QWidget {
  Q_OBJECT
 public:
  explicit InputSourcePickerView(const std::string& label, QWidget* parent = nullptr);
  ~InputSourcePickerView() override;
  QComboBox* picker() const { return picker_; }
  const std::optional<std::string>& preferredInputSourceID() const { return preferredID_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void receive(std::vector<InputSource> sources);
  void choose(int index);
  InputSourceServiceClient client_;
  QComboBox* picker_ = nullptr;
  std::vector<InputSource> sources_;
  std::optional<std::string> preferredID_;
  platform::TaskHandle<void> following_;
  bool rendering_ = false;
};

}  // namespace QuorKitPrivate
