// The result reader against a grammar of this file's own. The grammar writes documents (any
// non-empty set of the algorithms, either case, digests from the input) and recognizes them; the
// reader must agree with it on every text: accept what the grammar recognizes, reading back the
// same digests in the same case, and refuse everything else with a one-line message. Neither the
// reader nor build_result_document decides what a document is here.
//
// Each input is read three ways (FuzzedDataProvider for the last two):
//   - as a document itself, as the seeds are;
//   - as the choices of a document the grammar writes: the algorithms and the case from the back,
//     the digests' bytes from the front; it must be accepted and read back to those bytes;
//   - as mutations of that document: its keys and elements reordered, repeated, renamed or
//     dropped, then bytes changed, inserted or dropped. The grammar says whether the mutant is
//     another document (a digest renamed to another of the same length is one).
// Whatever the reader accepts must also be exactly the text filedigest writes for what it read.
//
// The algorithms' names, order and digest lengths come from tests/data/known_answers.json.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support/known_answers.h"
#include "hashing/hash_pass.h"
#include "oracle_text.h"
#include "output/result_document.h"
#include "output/result_reader.h"

namespace {

using filedigest::hashing::AlgorithmDigest;
using filedigest::hashing::HashAlgorithm;
using filedigest::output::HexCase;
using filedigest::output::RecordedResult;
using filedigest::test::hex_length;
using filedigest::test::hex_of;
using filedigest::test::known_answers;
using filedigest::test::KnownAnswer;
using filedigest::test::printable;
using Bytes = std::vector<std::uint8_t>;

// --- The grammar's view of a document: its digests as text, in order, and its case.

struct Entry {
    HashAlgorithm algorithm;
    std::string hex;
    bool operator==(const Entry&) const = default;
};

struct Document {
    std::vector<Entry> entries;
    HexCase hex_case;
    bool operator==(const Document&) const = default;
};

std::string describe(const Document& document) {
    std::string text = document.hex_case == HexCase::Upper ? "upper:" : "lower:";
    for (const Entry& entry : document.entries) {
        text += " " + known_answers()[static_cast<std::size_t>(entry.algorithm)].display_name +
                "=" + entry.hex;
    }
    return text;
}

[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view detail) {
    std::fprintf(stderr, "result reader disagrees with the grammar: %.*s\n  text: %s\n  %.*s\n",
                 static_cast<int>(what.size()), what.data(), printable(text).c_str(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

const KnownAnswer* answer_named(std::string_view display_name) {
    for (const KnownAnswer& answer : known_answers()) {
        if (answer.display_name == display_name) {
            return &answer;
        }
    }
    return nullptr;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text still to read, taken from the front by exact pieces.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool take(std::string_view literal) {
        if (!rest_.starts_with(literal)) {
            return false;
        }
        rest_.remove_prefix(literal.size());
        return true;
    }

    // Everything up to the next quote, which stays.
    std::optional<std::string_view> take_to_quote() {
        const std::size_t quote = rest_.find('"');
        if (quote == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view taken = rest_.substr(0, quote);
        rest_.remove_prefix(quote);
        return taken;
    }

    bool at_end() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// "NAME":"HEX", a display name and a digest of its length.
std::optional<Entry> recognize_digest(Cursor& cursor) {
    if (!cursor.take("\"")) {
        return std::nullopt;
    }
    const auto name = cursor.take_to_quote();
    if (!name || !cursor.take("\":\"")) {
        return std::nullopt;
    }
    const auto hex = cursor.take_to_quote();
    const KnownAnswer* answer = answer_named(name.value_or(""));
    if (!hex || !cursor.take("\"") || answer == nullptr ||
        hex->size() != hex_length(answer->algorithm) ||
        !std::all_of(hex->begin(), hex->end(), is_hex_digit)) {
        return std::nullopt;
    }
    return Entry{answer->algorithm, std::string(*hex)};
}

// One digest by itself, or two or more, each an object of its own, in an array under
// "Hashes"/"value".
std::optional<std::vector<Entry>> recognize_digests(Cursor& cursor) {
    if (!cursor.take("\"Hashes\":{\"value\":[")) {
        const auto entry = recognize_digest(cursor);
        return entry ? std::optional(std::vector<Entry>{*entry}) : std::nullopt;
    }
    std::vector<Entry> entries;
    do {
        const bool opened = cursor.take("{");
        const auto entry = opened ? recognize_digest(cursor) : std::nullopt;
        if (!entry || !cursor.take("}")) {
            return std::nullopt;
        }
        entries.push_back(*entry);
    } while (cursor.take(","));
    if (entries.size() < 2 || !cursor.take("]}")) {
        return std::nullopt;
    }
    return entries;
}

// The document the text is, if it is one: compact, one line, the digests in the order of the
// algorithms, each once, their letters all of one case.
std::optional<Document> recognize(std::string_view text) {
    Cursor cursor(text);
    if (!cursor.take("{\"result_schema\":1,\"data\":{")) {
        return std::nullopt;
    }
    const auto entries = recognize_digests(cursor);
    if (!entries || !cursor.take("}}\n") || !cursor.at_end()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < entries->size(); ++i) {
        if ((*entries)[i - 1].algorithm >= (*entries)[i].algorithm) {
            return std::nullopt;
        }
    }
    const auto any_of_letters = [&](char first, char last) {
        return std::any_of(entries->begin(), entries->end(), [&](const Entry& entry) {
            return std::any_of(entry.hex.begin(), entry.hex.end(),
                               [&](char c) { return c >= first && c <= last; });
        });
    };
    const bool lower = any_of_letters('a', 'f');
    const bool upper = any_of_letters('A', 'F');
    if (lower && upper) {
        return std::nullopt;
    }
    return Document{*entries, upper ? HexCase::Upper : HexCase::Lower};
}

// --- The grammar's writer: a small JSON tree, so that mutations can move whole members.

struct Node {
    enum class Kind { number, string, object, array };
    Kind kind;
    std::string text;               // a number's digits or a string's characters
    std::vector<std::string> keys;  // an object's, one per child
    std::vector<Node> children;
};

Node leaf(Node::Kind kind, std::string text) {
    return {kind, std::move(text), {}, {}};
}

Node object(std::vector<std::pair<std::string, Node>> members) {
    Node node{Node::Kind::object, {}, {}, {}};
    for (auto& [key, value] : members) {
        node.keys.push_back(std::move(key));
        node.children.push_back(std::move(value));
    }
    return node;
}

void write(const Node& node, std::string& out) {
    switch (node.kind) {
        case Node::Kind::number:
            out += node.text;
            return;
        case Node::Kind::string:
            out += '"' + node.text + '"';
            return;
        case Node::Kind::object:
        case Node::Kind::array: {
            const bool is_object = node.kind == Node::Kind::object;
            out += is_object ? '{' : '[';
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                out += i == 0 ? "" : ",";
                if (is_object) {
                    out += '"' + node.keys[i] + "\":";
                }
                write(node.children[i], out);
            }
            out += is_object ? '}' : ']';
            return;
        }
    }
}

std::string text_of(const Node& document) {
    std::string text;
    write(document, text);
    return text + '\n';
}

struct Generated {
    std::vector<AlgorithmDigest> digests;
    HexCase hex_case;
};

Node tree_of(const Generated& generated) {
    std::vector<Node> digests;
    for (const AlgorithmDigest& digest : generated.digests) {
        const std::string& name =
            known_answers()[static_cast<std::size_t>(digest.algorithm)].display_name;
        digests.push_back(
            object({{name, leaf(Node::Kind::string, hex_of(digest.digest, generated.hex_case))}}));
    }
    Node data =
        digests.size() == 1
            ? std::move(digests.front())
            : object({{"Hashes", object({{"value", {Node::Kind::array, {}, {}, digests}}})}});
    return object({{"result_schema", leaf(Node::Kind::number, "1")}, {"data", std::move(data)}});
}

// What the written document must read back as: its case is upper only where a letter shows it.
Document expected_reading(const Generated& generated) {
    Document document{{}, HexCase::Lower};
    for (const AlgorithmDigest& digest : generated.digests) {
        document.entries.push_back({digest.algorithm, hex_of(digest.digest, generated.hex_case)});
    }
    const auto has_letter = [](const Entry& entry) {
        return std::any_of(entry.hex.begin(), entry.hex.end(), [](char c) { return c > '9'; });
    };
    if (std::any_of(document.entries.begin(), document.entries.end(), has_letter)) {
        document.hex_case = generated.hex_case;
    }
    return document;
}

// Algorithms and case from the back of the input; each digest's bytes from the front, the rest of
// a digest, once the input runs out, from a pattern that has letters in both halves of a byte.
Generated generate(FuzzedDataProvider& provider) {
    const auto chosen = provider.ConsumeIntegralInRange<unsigned>(1, 255);
    Generated generated{{}, provider.ConsumeBool() ? HexCase::Upper : HexCase::Lower};
    for (const KnownAnswer& answer : known_answers()) {
        const auto place = static_cast<unsigned>(answer.algorithm);
        if ((chosen >> place & 1) == 0) {
            continue;
        }
        const std::size_t size = answer.empty.size() / 2;
        Bytes bytes = provider.ConsumeBytes<std::uint8_t>(size);
        for (std::size_t i = bytes.size(); i < size; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(0xA5 + 37 * i + 11 * place));
        }
        generated.digests.push_back({answer.algorithm, std::move(bytes)});
    }
    return generated;
}

// --- Mutations.

// Every object and array of the tree that has members.
void collect_containers(Node& node, std::vector<Node*>& containers) {
    if (node.children.empty()) {
        return;
    }
    containers.push_back(&node);
    for (Node& child : node.children) {
        collect_containers(child, containers);
    }
}

// Keys a member may be renamed to: every name the document uses, and near misses of them.
std::vector<std::string> renamings() {
    std::vector<std::string> names = {"result_schema", "data", "Hashes",  "value",  "",
                                      "hashes",        "Data", "sha-256", "XXHASH", "CRC32 ",
                                      "value\\u0000"};
    for (const KnownAnswer& answer : known_answers()) {
        names.push_back(answer.display_name);
    }
    return names;
}

void mutate_tree(Node& document, FuzzedDataProvider& provider) {
    std::vector<Node*> containers;
    collect_containers(document, containers);
    if (containers.empty()) {
        return;
    }
    Node& node =
        *containers[provider.ConsumeIntegralInRange<std::size_t>(0, containers.size() - 1)];
    const bool is_object = node.kind == Node::Kind::object;
    const std::size_t last = node.children.size() - 1;
    const std::size_t i = provider.ConsumeIntegralInRange<std::size_t>(0, last);
    enum class Change { reorder, repeat, rename, drop };
    switch (static_cast<Change>(provider.ConsumeIntegralInRange(0, 3))) {
        case Change::reorder: {
            const std::size_t j = provider.ConsumeIntegralInRange<std::size_t>(0, last);
            std::swap(node.children[i], node.children[j]);
            if (is_object) {
                std::swap(node.keys[i], node.keys[j]);
            }
            return;
        }
        case Change::repeat: {
            Node copy = node.children[i];
            node.children.insert(node.children.begin() + static_cast<std::ptrdiff_t>(i),
                                 std::move(copy));
            if (is_object) {
                std::string key = node.keys[i];
                node.keys.insert(node.keys.begin() + static_cast<std::ptrdiff_t>(i),
                                 std::move(key));
            }
            return;
        }
        case Change::rename:
            if (is_object) {
                static const std::vector<std::string> names = renamings();
                node.keys[i] =
                    names[provider.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
            }
            return;
        case Change::drop:
            node.children.erase(node.children.begin() + static_cast<std::ptrdiff_t>(i));
            if (is_object) {
                node.keys.erase(node.keys.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return;
    }
}

void mutate_bytes(std::string& text, FuzzedDataProvider& provider) {
    const auto at = provider.ConsumeIntegralInRange<std::size_t>(0, text.size());
    const auto byte = provider.ConsumeIntegral<char>();
    enum class Change { change, insert, drop };
    switch (static_cast<Change>(provider.ConsumeIntegralInRange(0, 2))) {
        case Change::change:
            if (at < text.size()) {
                text[at] = byte;
            }
            return;
        case Change::insert:
            text.insert(at, 1, byte);
            return;
        case Change::drop:
            if (at < text.size()) {
                text.erase(at, 1);
            }
            return;
    }
}

// --- The oracle.

std::uint8_t nibble(char digit) {
    return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
}

// The digests as bytes, decoded here rather than by the reader.
std::vector<AlgorithmDigest> digests_of(const RecordedResult& recorded) {
    std::vector<AlgorithmDigest> digests;
    for (const auto& entry : recorded.digests) {
        AlgorithmDigest digest{entry.algorithm, {}};
        for (std::size_t i = 0; i + 1 < entry.hex.size(); i += 2) {
            digest.digest.push_back(
                static_cast<std::uint8_t>(nibble(entry.hex[i]) << 4 | nibble(entry.hex[i + 1])));
        }
        digests.push_back(std::move(digest));
    }
    return digests;
}

Document as_read(const RecordedResult& recorded) {
    Document document{{}, recorded.hex_case};
    for (const auto& entry : recorded.digests) {
        document.entries.push_back({entry.algorithm, entry.hex});
    }
    return document;
}

// The reader's answer on text, checked against the grammar's.
void check(std::string_view text) {
    const std::optional<Document> expected = recognize(text);
    const auto recorded = filedigest::output::parse_result_document(text);
    if (!recorded) {
        const std::string& message = recorded.error().message;
        // One line, and no byte of the document reaches a terminal as a command.
        const bool visible = std::none_of(message.begin(), message.end(), [](unsigned char byte) {
            return byte < 0x20 || byte == 0x7F;
        });
        if (message.empty() || !visible) {
            fail("a refusal's message is not one line of visible text", text, printable(message));
        }
        if (expected) {
            fail("refused a document", text,
                 "grammar: " + describe(*expected) + "\n  reader: " + message);
        }
        return;
    }
    const Document read = as_read(*recorded);
    if (!expected) {
        fail("accepted what is not a document", text, "reader: " + describe(read));
    }
    if (read != *expected) {
        fail("read other digests", text,
             "grammar: " + describe(*expected) + "\n  reader: " + describe(read));
    }
    if (filedigest::output::build_result_document(digests_of(*recorded), recorded->hex_case) !=
        text) {
        fail("accepted a text filedigest does not write for it", text, describe(read));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));

    FuzzedDataProvider provider(data, size);
    const Generated generated = generate(provider);
    Node document = tree_of(generated);
    const std::string written = text_of(document);
    const Document expected = expected_reading(generated);
    if (recognize(written) != expected) {
        fail("the grammar does not recognize what it wrote", written, describe(expected));
    }
    check(written);

    const auto tree_changes = provider.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < tree_changes; ++i) {
        mutate_tree(document, provider);
    }
    std::string mutant = text_of(document);
    const auto byte_changes = provider.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < byte_changes; ++i) {
        mutate_bytes(mutant, provider);
    }
    check(mutant);
    return 0;
}
