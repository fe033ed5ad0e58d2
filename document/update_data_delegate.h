// What a rate download reports back to: the currencies list adopts it.
//
// A download holds its delegate weakly: it keeps only weakReference(), which expires when the delegate is
// destroyed, and a delegate that went away is told nothing. The download tells its delegate on the main
// thread, where it checks the reference, so a delegate must be destroyed on the main thread as well.
#pragma once

#include <QString>
#include <memory>

class UpdateDataDelegate {
 public:
  // Called once per download on the main thread. A null `result` (QString::isNull) when there was nothing
  // to ask for or every pair asked for got a rate; else the download's error text, or the currencies that
  // got no rate, each as "\n<name> (<code>)".
  virtual void updateDone(const QString& result) = 0;

  std::weak_ptr<UpdateDataDelegate* const> weakReference() const { return self_; }

 protected:
  UpdateDataDelegate() : self_(std::make_shared<UpdateDataDelegate* const>(this)) {}
  // A copy is a delegate of its own: references to the original never reach it.
  UpdateDataDelegate(const UpdateDataDelegate&) : UpdateDataDelegate() {}
  UpdateDataDelegate& operator=(const UpdateDataDelegate&) { return *this; }
  virtual ~UpdateDataDelegate() = default;

 private:
  std::shared_ptr<UpdateDataDelegate* const> self_;
};
