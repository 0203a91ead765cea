// Look-up of directory-tree nodes by a text of their element (key or uuid): an open-addressing
// table of node pointers. The texts stay in the elements, so adding a level of 100,000 nodes
// allocates nothing per node and copies no text.
#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <vector>

class KRVDirectoryTreeNode;

class KRVDirectoryTreeNodeIndex
{
public:
    // The text a node is found by. It should not change while the node is in the index; a node
    // whose text changed is still removed, by a slower search.
    using TextOf = const QString& (*)(const KRVDirectoryTreeNode& node);

    explicit KRVDirectoryTreeNodeIndex(TextOf text_of);

    // Makes room for `count` more nodes at once.
    void reserve_more(std::size_t count);
    void insert(KRVDirectoryTreeNode* node);
    // Removes this node (not others with the same text); a node not in the index is ignored.
    void remove(const KRVDirectoryTreeNode* node);
    // Every node whose text equals `text`, in no particular order.
    std::vector<KRVDirectoryTreeNode*> find(QStringView text) const;
    std::size_t size() const { return _count; }

private:
    struct Slot
    {
        KRVDirectoryTreeNode* node = nullptr;  // null: free
        std::size_t hash = 0;
    };

    std::size_t _hash(QStringView text) const;
    std::size_t _home(std::size_t hash) const { return hash & (_slots.size() - 1); }
    void _grow_to(std::size_t capacity);
    void _place(KRVDirectoryTreeNode* node, std::size_t hash);

    TextOf _text_of;
    std::vector<Slot> _slots;  // a power of two in size, at most half full
    std::size_t _count = 0;
};
