/*
 * Opens the root, then lists its members into the tree's own member list.
 */
#include "platform/directory_walk.h"

#include <utility>

namespace filedigest::platform {

OsResult<WalkedTree> walk_tree(const std::string& root, const MemberFilter& keep) {
    auto tree = open_walk_root(root);
    if (!tree) {
        return tree;
    }
    auto listed = list_members(
        *tree, keep, [&tree](WalkMember&& member) { tree->members.push_back(std::move(member)); });
    // A failed listing drops the tree, its root handle included.
    if (!listed) {
        return unexpected(listed.error());
    }
    return tree;
}

}  // namespace filedigest::platform
