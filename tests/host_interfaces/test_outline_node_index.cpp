/*
 * Tests KRVDirectoryTreeNodeIndex, which looks up tree nodes by the text a key function returns
 * and can hold many nodes under one key. One test runs a seeded random series of inserts and
 * removals and compares the index against a std::multimap at checkpoints. The other shows that
 * removal finds a node even after its key text changed. found turns each result into a set, so the
 * order of matches is never checked.
 */
#include "host_interfaces/outline_model.h"
#include "host_interfaces/outline_node_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// This is the key function given to the index. It reads the element's key each time it is called,
// which is how a rename becomes visible to the index.
const QString& key_of(const KRVDirectoryTreeNode& node)
{
    return node.ref->key;
}

std::unique_ptr<KRVDirectoryTreeNode> node_with_key(const QString& key)
{
    // The element carries only a key; no other field matters to the index.
    auto element = std::make_shared<KRVDirectoryTreeElement>(KRVDirectoryTreeElement::Args{.key = key});
    return std::make_unique<KRVDirectoryTreeNode>(element, nullptr, 0);
}

std::set<KRVDirectoryTreeNode*> found(const KRVDirectoryTreeNodeIndex& index, const QString& key)
{
    const auto nodes = index.find(key);
    return {nodes.begin(), nodes.end()};
}

}  // namespace

// Random adds and removals over few keys (long runs of equal and colliding texts, removals in
// the middle of runs, growth) must find exactly what a plain multimap holds.
TEST(OutlineNodeIndex, FindsWhatWasAddedAndNotWhatWasRemoved)
{
    // A fixed seed makes every run use the same sequence. 3000 nodes over 200 key texts give about
    // 15 nodes per key.
    std::mt19937 random(15);
    std::vector<std::unique_ptr<KRVDirectoryTreeNode>> nodes;
    for (int i = 0; i < 3000; ++i)
        nodes.push_back(node_with_key(QStringLiteral("k%1").arg(random() % 200)));

    KRVDirectoryTreeNodeIndex index(key_of);
    std::multimap<QString, KRVDirectoryTreeNode*> expected;
    std::vector<KRVDirectoryTreeNode*> inside;
    std::vector<KRVDirectoryTreeNode*> outside;
    for (const auto& node : nodes)
        outside.push_back(node.get());

    for (int step = 0; step < 20000; ++step) {
        // Add when some node is still outside and either none is inside or a 2-in-3 draw says so.
        // That gives about two inserts per removal until every node is inside.
        const bool add = !outside.empty() && (inside.empty() || random() % 3 != 0);
        auto& from = add ? outside : inside;
        const std::size_t at = random() % from.size();
        KRVDirectoryTreeNode* node = from[at];
        // The picked slot takes the last entry and the vector shrinks by one, a constant-time
        // removal where order doesn't matter.
        from[at] = from.back();
        from.pop_back();
        if (add) {
            index.insert(node);
            expected.emplace(node->ref->key, node);
            inside.push_back(node);
        } else {
            index.remove(node);
            const auto [first, last] = expected.equal_range(node->ref->key);
            // Among the entries with this key, only the one for this very node is erased.
            expected.erase(std::find_if(first, last, [node](const auto& entry) { return entry.second == node; }));
            outside.push_back(node);
        }
        // The index is checked every 997 steps and after the last step.
        if (step % 997 == 0 || step == 19999) {
            ASSERT_EQ(index.size(), expected.size());
            // k200 is never generated, because random() % 200 only reaches 199, so it checks a key
            // that must always come back empty.
            for (int k = 0; k < 201; ++k) {
                const QString key = QStringLiteral("k%1").arg(k);
                std::set<KRVDirectoryTreeNode*> want;
                for (auto [first, last] = expected.equal_range(key); first != last; ++first)
                    want.insert(first->second);
                ASSERT_EQ(found(index, key), want) << "step " << step << " key " << key.toStdString();
            }
        }
    }
}

TEST(OutlineNodeIndex, NodeWhoseKeyChangedIsStillRemoved)
{
    KRVDirectoryTreeNodeIndex index(key_of);
    const auto renamed = node_with_key("a");
    const auto other = node_with_key("a");
    index.insert(renamed.get());
    index.insert(other.get());
    // The key changes while the node is inside, so the node now reports "b" but was stored under
    // "a".
    renamed->ref->key = "b";
    // Removal must still take out this node, while the other node sharing the old key stays
    // findable.
    index.remove(renamed.get());
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(found(index, "a"), std::set<KRVDirectoryTreeNode*>{other.get()});
    EXPECT_TRUE(found(index, "b").empty());
    index.remove(renamed.get());  // not inside any more: nothing happens
    EXPECT_EQ(index.size(), 1u);
}
