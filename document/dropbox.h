// The cloud synchronisation of the documents, as class functions over a document held weakly: the upload of
// what a document has staged, the start of a synchronisation pass, and the one long-poll loop of the
// process, which waits for changes in a document's cloud folder and starts a pass when there are some.
//
// One loop per process: the first document whose synchronisation starts gets it; any stop ends it, whichever
// document it served (closing any document stops the long poll for all). A loop that was stopped and started
// again never runs twice: each start begins a new generation and the cycles of an older one end on their own.
//
// The loop never spins and never blocks the main thread: after an error it waits as LongPollBackoff says
// (the first retry at once), after an answer it waits the back-off the service asked for, or at once when
// the answer took its time, but never starts a cycle sooner than kMinCycleSpacing after the one before; every
// wait is a timer of the scheduler (tests put a virtual clock in its place). Nothing here logs a token or
// the account text; the client's error texts never carry the token.
//
// A pass lists the document's cloud folder (every page, within the client's bounds of what a folder can
// hold), merges the snapshot "main" when its revision is not the one last merged or uploaded here, fetches
// into the cache folder (kMaxConcurrentDownloads at a time) and applies every change image of this database
// that this computer has not applied yet, records the date of a pass without error, announces the change
// when it fetched anything, and uploads a snapshot when the folder had none, unless the snapshot uploaded
// last still holds the database as it is. Only the names "main" and "<database ID>.<digits>" are ever
// fetched; an image that turns out to be another database's is removed again, and so is a bomb (a snapshot
// or image that inflates to far more than it keeps, see BackupCache), which is told on a thread of its own
// before it reaches the document's queue and is neither merged nor fetched again; everything else in the
// folder is left alone, and nothing is ever deleted from it. After its merges a pass prunes from the cache
// the older received images that the file already holds, so that a copy that only receives keeps a bounded
// cache too. One pass runs at a time per document: passes asked for meanwhile become one more pass after it.
// The pass can be replaced (setSyncPass), for tests of what starts passes.
//
// Uploads: after an upload that the service answered with a Retry-After, nothing more goes out until that
// wait is over; then everything staged goes out once.
//
// Main thread: every function may be called from any thread and continues on the main thread; handlers of
// the client run there too.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class CloudDocument;

class Dropbox {
 public:
  // The per-database settings that the synchronisation keeps (CloudDocument::settings).
  static inline const QString kFileRevisionKey = QStringLiteral("com.quenz.finance.mac.dropbox_file_revision");
  static inline const QString kLastSyncDateKey = QStringLiteral("com.quenz.finance.mac.last_sync_date");

  // How long after login the long poll of a document starts.
  static constexpr std::chrono::milliseconds kLongPollStartDelay{10000};
  // The least time between the starts of two cycles of the long poll after an answer.
  static constexpr std::chrono::milliseconds kMinCycleSpacing{5000};
  // Change images downloaded at the same time by one pass.
  static constexpr int kMaxConcurrentDownloads = 4;

  // ---- The pass ---------------------------------------------------------------------------------------

  // Told the error text of a pass, or an empty text for success.
  using SyncDone = std::function<void(const QString& error)>;
  // One synchronisation pass of a document; `done` is empty when nobody waits for it (as the program always
  // calls it), `upload` asks for a snapshot upload at the end.
  using SyncPass = std::function<void(CloudDocument* document, const SyncDone& done, bool upload)>;
  // Puts another pass in the program's place; an empty one restores the program's.
  static void setSyncPass(SyncPass pass);
  // Starts a pass on the main thread; nothing when the document is gone or has no client. `done`, when
  // given, is told the pass's end: an error text, or an empty text after a pass without error. A pass whose
  // listing failed (other than for a missing folder) tells `done` and ends; with no `done` nothing is told.
  static void syncDatabase(CloudDocument* document, const SyncDone& done, bool upload);
  // How many passes were started since the process began (tests count them).
  static int passesStarted();

  // ---- Uploads ----------------------------------------------------------------------------------------

  // Uploads every staged file of the document to its cloud folder (overwrite mode, muted), on the main
  // thread. A file leaves the upload folder once its upload succeeded and only when it is still the file
  // that was sent (a newer snapshot staged meanwhile goes out after it); after an upload of the snapshot its
  // revision is stored in the settings. Failures leave the file staged for the next upload. One upload per
  // name is in flight at a time: a name already going out is skipped.
  static void uploadFiles(CloudDocument* document);

  // ---- The long poll ----------------------------------------------------------------------------------

  // When no loop runs and the document has a client and its cloud switch on: starts the loop for it.
  static void startLongPool(CloudDocument* document);
  // Ends the loop at its next cycle and drops its long poll under way.
  static void stopLongPool();
  // One cycle of the loop for the document: the latest cursor of its cloud folder, a long poll on it, a
  // pass when it reports changes, and the next cycle after the wait.
  static void doLongPool(CloudDocument* document);
  static bool isLongPollRunning();

  // ---- Time -------------------------------------------------------------------------------------------

  // Runs `task` on the main thread after `delay`; nothing when `context` is gone by then.
  using Scheduler = std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> task)>;
  static void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> task);
  // Test seams: a scheduler of the test's own (an empty one restores the event loop's timers), and the
  // waits of the loop after errors.
  static void setSchedulerForTesting(Scheduler scheduler);
  // The loop's clock (a monotonic time), for the spacing of its cycles; an empty one restores the system's.
  using Clock = std::function<std::chrono::milliseconds()>;
  static void setClockForTesting(Clock clock);
  static void setErrorWaitsForTesting(std::chrono::milliseconds firstWait, std::chrono::milliseconds maxWait);
};
