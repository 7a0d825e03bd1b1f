#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "session/ext_session.h"
#include "session/mark_index.h"

namespace norva {

enum class TBrowser { Unknown, IE, Firefox, Chrome, Safari, Opera, Konqueror };

// A session with page and script state: the script buffer, the client-name
// counter, the expression table and the placement of script pieces into the
// buffer.
// A client name or script text without the chr(4) name marks.
std::string WithoutMarks(std::string_view s);

class TExtThread : public TIdExtSession {
public:
  TExtThread();
  ~TExtThread() override;

  // The session bound to the calling thread (nullptr when none is bound).
  static TExtThread* Current();

  // Places one piece of script into Response: a statement (ending in ";")
  // goes to the end after the declared-object check; anything else is a
  // configuration entry inserted at the config mark of jsName (or, while a
  // configuration batch is open, collected for it: see TConfigBatch).
  void JSCode(const std::string& js, const std::string& jsClassName = std::string(),
              const std::string& jsName = std::string(), const std::string& owner = std::string());
  // Moves the declaration of the object referenced at the end of js in front
  // of the declaration of name, when it lies in Response at or after from.
  void MoveDeclarationBefore(std::string_view js, const std::string& name, size_t from);

  // Searches and edits of Response made by the script layer. They keep the
  // index of mark positions in step, so that marks are found without
  // scanning the buffer; direct edits of Response stay allowed (the index
  // then falls back to searching).
  // Position of mark at or after from (npos when absent).
  size_t FindMark(std::string_view mark, size_t from = 0);
  // Whether mark is in Response. Collected configuration entries never hold
  // a mark, so the answer holds without placing them first.
  bool HasMark(std::string_view mark) { return FMarks.Find(Response, mark) != std::string::npos; }
  void InsertScript(size_t at, std::string_view text);
  void EraseScript(size_t at, size_t count);
  // Moves the text [from, last) to position to (to <= from).
  void MoveScript(size_t to, size_t from, size_t last);
  // Places the configuration entries collected by an open batch at their
  // object's config mark. Whoever reads Response by position or searches it
  // for anything but a statement at its end calls this first; FindMark does.
  void FlushConfigEntries();

  // While a batch is open, consecutive configuration entries of one object
  // are collected and go into the buffer in one piece at its config mark,
  // instead of one insertion (with the tail of the buffer moved) per entry.
  // Statements appended at the end meanwhile do not disturb the collection:
  // the mark lies before them. A control opens one around building its
  // configuration; the entries are placed when the batch closes at the latest.
  class TConfigBatch {
  public:
    explicit TConfigBatch(TExtThread& session) : FSession(session) { ++FSession.FBatchDepth; }
    TConfigBatch(const TConfigBatch&) = delete;
    TConfigBatch& operator=(const TConfigBatch&) = delete;
    ~TConfigBatch();

  private:
    TExtThread& FSession;
  };

  // Appends "alert(" + quoted message + ");".
  void Alert(const std::string& message);
  // Appends an Ext.Msg error box; action (script) runs when it is closed.
  void ErrorMessage(const std::string& message, const std::string& action = std::string());

  // Session base path with a "/" ensured at its end, followed by name.
  virtual std::string MethodURI(const std::string& name) const;

  // Turns a script buffer into the text sent to the browser: removes every
  // comment, replaces the expression keys of JSReturns where they were
  // written as values (after their key mark; the table is then emptied) and
  // removes chr(3), chr(4) and the key marks.
  std::string FinalizeScript(const std::string& text);
  // Empties Response and gives its memory back: an idle session would
  // otherwise keep the capacity of its largest answer.
  void ReleaseScript();

  // Expression table: key (decimal text of a negative integer) -> script text.
  std::vector<std::pair<std::string, std::string>> JSReturns;
  // Client-name counter; never reset during the session.
  uint32_t Sequence = 0;

  bool FShowObjectErrors = true;
  // A session of the touch toolkit (a mobile session class), decided when
  // the session is created. Controls then write their mobile variants. The
  // device alone does not make a session mobile: a phone that opens the
  // desktop page gets the desktop toolkit and must get desktop items.
  bool Mobile = false;
  std::string FCustomHTML;
  std::string FCustomCSS;
  std::string FCustomMeta;
  std::string FDependencies;
  std::string FScriptLoader;
  std::string FStyle;
  std::string FLibraries;
  std::string FCustomJS;
  std::string FLanguage;
  std::string FLanguageCountry;
  TBrowser FBrowser = TBrowser::Unknown;
  std::string CharSet = "utf-8";
  bool HTMLQuirksMode = true;  // the page starts with the HTML5 doctype
  std::string ImagePath = "/images";
  std::string ExtBuild = "ext-all";
  // Base path of the session's URLs (MethodURI).
  std::string FBasePath = "/";

private:
  // Collects entry for the config mark of jsName when a batch is open and the
  // entry can wait (it names no client object and holds no mark); false when
  // it must be placed at once.
  bool CollectConfigEntry(const std::string& js, const std::string& jsName);

  TMarkIndex FMarks;
  int FBatchDepth = 0;
  // The marked client name whose entries are collected, the entries (each
  // with its leading comma) and the character before its config mark when
  // the collection started.
  std::string FPendingName;
  std::string FPendingEntries;
  char FPendingBefore = 0;
};

}  // namespace norva
