// Puts the document at the output path in one move, so that the path never holds a partial one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace filedigest::output {

inline constexpr char temporary_file_prefix[] = "sha";

// Success: the final path (output_path with ".json" added when missing) holds exactly document.
// Failure: the final path is as it was, and no temporary file is left (unless removing it failed).
// A final path that is the only name of input_path's file is refused: the move would lose it.
Result<void> publish_output(const std::string& document, const std::string& output_path,
                            const std::string& input_path);

// The same, to final_path exactly as given (no ending is added), with no input to keep.
Result<void> publish_document(const std::string& document, const std::string& final_path);

// Where a document's writer puts its text, piece by piece and in order.
class DocumentSink {
  public:
    virtual void append(std::string_view piece) = 0;

  protected:
    DocumentSink() = default;
    DocumentSink(const DocumentSink&) = default;
    DocumentSink& operator=(const DocumentSink&) = default;
    ~DocumentSink() = default;
};

// Gives a document's whole text to the sink, once.
using DocumentWriter = std::function<void(DocumentSink&)>;

// publish_document for a document too large to hold whole: the text goes to the file in pieces of
// bounded size as write gives it, and the document is published only once write has returned.
Result<void> publish_document(const DocumentWriter& write, const std::string& final_path);

}  // namespace filedigest::output
