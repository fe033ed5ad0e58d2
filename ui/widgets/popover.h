// A transient popover: a small frameless window with an arrow, anchored to a rectangle of a view (a row of
// a list, a button), that holds one controller widget and closes when the user clicks outside it or
// presses Escape.
//
// The popover asks its delegate (normally the controller it holds) before it closes on an outside click,
// tells it before it closes, and lets it turn the popover into an ordinary window (detaching, through the
// detach button in the popover's corner). Popovers nest: a popover opened from a control inside another
// one (an icon picker over an editor) stacks above it, and a click outside the upper one closes only that
// one. A window-modal window opened over a popover closes it, so sheets and alerts go on windows (or on a
// popover that was detached into one).
//
// Lives on the main thread. The popover is a child of the view it is anchored to, so it goes when that view
// goes; it takes the controller as its child and deletes itself, with the controller, once it has closed.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class QToolButton;
class QVBoxLayout;
class Popover;

// The side of the anchor rectangle on which the popover opens, numbered like the platform edges the
// editors name: in Qt's coordinates y grows downwards, so MaxY is below the anchor and MaxX right of it.
enum class RectEdge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };

// What a popover asks and tells the controller it holds. Every answer has a default, so a controller that
// is no editor (a picker) overrides nothing.
class PopoverDelegate {
 public:
  virtual ~PopoverDelegate() = default;
  // Asked on an outside click (and any other close the user did not ask for by a command); NO keeps the
  // popover open.
  virtual bool popoverShouldClose(Popover* popover);
  // Asked when the detach button is pressed; the button is only shown when this answers YES.
  virtual bool popoverShouldDetach(Popover* popover);
  virtual void popoverDidDetach(Popover* popover);
  // Told once, just before the popover (or the window it became) closes, whatever closed it.
  virtual void popoverWillClose(Popover* popover);
  // Escape, in the popover or in the window it became. The default closes the way an outside click does.
  virtual void cancelOperation(Popover* popover);
};

class Popover : public QWidget {
  Q_OBJECT

 public:
  // The behaviour the editors name: only the transient one (close on an outside click) exists here.
  enum class Behavior { ApplicationDefined = 0, Transient = 1 };

  // Takes `controller` as its content. The delegate is the controller when it implements PopoverDelegate,
  // else none (every question then gets its default answer).
  explicit Popover(QWidget* controller);
  ~Popover() override;

  // Opens the popover beside `rect` (in the coordinates of `view`) on the preferred edge, or on the
  // opposite edge when the screen has no room there, and becomes a child of `view`. Whenever its size
  // changes afterwards (its content grew or shrank) it is placed again by the same rule, so that it never
  // leaves the screen's available area.
  void showRelativeToRect(const QRect& rect, QWidget* view, RectEdge preferredEdge);

  // Shows `controller` in a new popover beside `rect` of `view`; the popover it made.
  static Popover* present(QWidget* controller, const QRect& rect, QWidget* view, RectEdge preferredEdge,
                          Behavior behavior = Behavior::Transient);

  // The popover around a controller, or none when the controller is not shown in one.
  static Popover* popoverForController(const QWidget* controller);

  QWidget* contentViewController() const { return controller_; }
  PopoverDelegate* delegate() const { return delegate_; }
  void setDelegate(PopoverDelegate* delegate) { delegate_ = delegate; }
  Behavior behavior() const { return behavior_; }
  void setBehavior(Behavior behavior) { behavior_ = behavior; }

  bool isDetached() const { return detached_; }
  // The edge the popover opened on after any flip.
  RectEdge shownEdge() const { return edge_; }
  QToolButton* detachButton() const { return detachButton_; }

  // Closes as an outside click does: only when the delegate agrees. Either way the field being typed in
  // first ends its editing, so that its text is part of what the delegate weighs and saves.
  void performClose();
  // Closes at once, without asking (a controller dismissing itself).
  void dismiss();
  // Turns the popover into an ordinary window when the delegate agrees.
  void detach();

  // Where a popover of `size` goes beside `anchor` (both global) on `screen`: the preferred edge when the
  // popover fits between the anchor and the screen's border there, else the opposite one when it fits
  // there, else whichever side has more room; along the edge it is centred on the anchor and kept on the
  // screen. `arrow` is the depth of the arrow, part of `size`.
  static QRect placement(const QRect& anchor, const QSize& size, RectEdge preferred, const QRect& screen,
                         int arrow, RectEdge* used);

  static constexpr int kArrowDepth = 9;

  // Presses the default button among the visible, enabled push buttons inside `content`, as Return does in
  // a window that draws one; whether there was one.
  static bool pressDefaultButton(QWidget* content);

 Q_SIGNALS:
  void didDetach();
  // Sent once, after the popover has closed and before it is deleted.
  void didClose();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyFrame();
  void placeBesideAnchor();
  void applyMask();
  QRect bodyRect() const;
  QPolygon arrowPolygon() const;

  QPointer<QWidget> controller_;
  PopoverDelegate* delegate_ = nullptr;
  PopoverDelegate* controllerDelegate_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QToolButton* detachButton_ = nullptr;
  Behavior behavior_ = Behavior::Transient;
  RectEdge edge_ = RectEdge::MaxY;
  // What the popover was opened beside: the anchor in its view's coordinates, the view and the edge asked
  // for.
  QRect anchor_;
  QPointer<QWidget> anchorView_;
  RectEdge preferredEdge_ = RectEdge::MaxY;
  bool placing_ = false;
  // Where the arrow's tip points along the popover's edge, in its own coordinates.
  int arrowOffset_ = 0;
  bool detached_ = false;
  bool closing_ = false;
  bool forceClose_ = false;
};
