// Puts the document at the output path in one move, so that the path never holds a partial one.
#pragma once

#include <cstddef>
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

// Where a document's writer puts its text, piece by piece and in order: the pieces are gathered
// into blocks of a bounded size, each handed on as it fills, so that a document of any size takes
// a block of memory, and a piece costs a copy.
class DocumentSink {
  public:
    static constexpr std::size_t block_size = std::size_t{1} << 20;

    void append(std::string_view piece) {
        if (pending_.size() + piece.size() > block_size) {
            hand_on_pending();
            if (piece.size() >= block_size) {
                take_block(piece);
                return;
            }
        }
        pending_ += piece;
    }

    // Hands on what is left: after the writer, before the document is used.
    void finish() { hand_on_pending(); }

  protected:
    DocumentSink() = default;
    DocumentSink(const DocumentSink&) = default;
    DocumentSink& operator=(const DocumentSink&) = default;
    ~DocumentSink() = default;

    // The next part of the text: a block (never empty), or a piece larger than one.
    virtual void take_block(std::string_view block) = 0;

  private:
    void hand_on_pending() {
        if (!pending_.empty()) {
            take_block(pending_);
            pending_.clear();
        }
    }

    std::string pending_;
};

// Gives a document's whole text to the sink, once.
using DocumentWriter = std::function<void(DocumentSink&)>;

// publish_document for a document too large to hold whole: the text goes to the file in pieces of
// bounded size as write gives it, and the document is published only once write has returned.
Result<void> publish_document(const DocumentWriter& write, const std::string& final_path);

}  // namespace filedigest::output
