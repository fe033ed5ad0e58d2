// The documents of the program: which are open, New, Open, Open Recent, reopening last session's documents,
// Close and Quit, and the document files named on the command line.
//
// Lives on the main thread and makes no window: it decides and tells. The user interface connects to
// documentOpened() to make a window for each document, to raiseRequested() to bring an open one to the
// front, and to errorOccurred()/noticeRequested() to show messages; it asks the user for paths itself and
// hands them here. The controller owns its documents (QObject children) and deletes them when they close.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class Document;

class DocumentController : public QObject {
  Q_OBJECT

 public:
  // The user defaults the controller keeps: the recently opened files, newest first, and the files open
  // when the program last quit.
  static inline const QString kRecentDocumentsKey = QStringLiteral("com.quenz.finance.recent_documents");
  static inline const QString kSessionDocumentsKey = QStringLiteral("com.quenz.finance.session_documents");
  static constexpr int kMaxRecentDocuments = 10;
  static inline const QString kDocumentSuffix = QStringLiteral("zrv");

  explicit DocumentController(QObject* parent = nullptr);
  ~DocumentController() override;

  QList<Document*> documents() const { return documents_; }
  // The open document of a file (or the one it is loading into), or nullptr.
  Document* documentForPath(const QString& path) const;

  // A new document at `path` (asked for first): made from the template of the user's language (or the
  // languages given) and saved there at once, replacing a file the user chose to replace. nullptr when it
  // cannot be saved (errorOccurred tells why).
  Document* newDocument(const QString& path, const QStringList& preferredLanguages = {});
  // Opens a file; a file already open is not read again, its window is raised (raiseRequested) and its
  // document returned. nullptr when it cannot be read (errorOccurred tells why). The file loads on the
  // document's queue while the main thread's events run on (documentOpening), all but the person's input.
  Document* openDocument(const QString& path);
  // Opens every path of `arguments` that names a document file (".zrv"); the number opened.
  int openCommandLine(const QStringList& arguments);

  QStringList recentDocuments() const;
  void clearRecentDocuments();
  // Opens the documents that were open when the program last quit; the number opened.
  int reopenLastSession();

  // Saves what is unsaved and closes the document. When the save fails the document stays open, false
  // comes back and closeFailed() tells why (so that the user may save elsewhere or close without saving),
  // unless `discardUnsaved`: the change images of what was not saved stay in the document's cache.
  bool closeDocument(Document* document, bool discardUnsaved = false);
  // Saves the document at `path` (replacing a file there, which the user chose to replace), and the
  // document goes on at that path. False when it cannot be saved there: the document stays at its file,
  // and errorOccurred() tells why.
  bool saveDocumentAs(Document* document, const QString& path);
  // Saves every document with unsaved changes, now; false when a save failed (the change images stay in
  // the document's cache). For the end of the session and the signals that end the program.
  bool saveAll();
  // Remembers the open documents for the next start, then closes them all, saving what is unsaved. False
  // when a save failed: that document stays open.
  bool quit();

  // Autosave timing for every document, open now or later (milliseconds).
  void setAutosaveDelays(int quietMs, int latestMs);

 Q_SIGNALS:
  // A file began loading into a new document (openDocument): its window may be made and shown now, while
  // the file loads. documentOpened follows once it loaded, or documentClosing when it could not be read.
  void documentOpening(Document* document);
  // A document was opened or made: make its window (unless documentOpening made it).
  void documentOpened(Document* document);
  // An open document was asked for again: bring its window to the front.
  void raiseRequested(Document* document);
  // The document is about to be deleted: close its window.
  void documentClosing(Document* document);
  // An open, save or autosave failed; `document` is nullptr when none stands (a file that did not open).
  void errorOccurred(Document* document, const QString& path, const QString& message);
  void noticeRequested(Document* document, const QString& message);
  // A document could not be saved as it was closed, and stays open: `message` says why.
  void closeFailed(Document* document, const QString& message);

 private:
  void adopt(Document* document);
  void noteRecent(const QString& path);
  void saveSession() const;

  QList<Document*> documents_;
  // Documents whose file is loading in openDocument: not open yet, but their file is taken.
  QList<Document*> opening_;
  // The document whose save at its closing is under way: its failure is told by closeFailed alone.
  Document* closing_ = nullptr;
  int quietMs_;
  int latestMs_;
};
