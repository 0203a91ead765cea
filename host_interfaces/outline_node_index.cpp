#include "host_interfaces/outline_node_index.h"

#include <QHashFunctions>

#include <algorithm>
#include <bit>
#include <cstdint>

KRVDirectoryTreeNodeIndex::KRVDirectoryTreeNodeIndex(TextOf text_of) : _text_of(text_of) {}

std::size_t KRVDirectoryTreeNodeIndex::_hash(QStringView text) const
{
    // Spread Qt's 32-bit hash over the low bits the table uses.
    const std::uint64_t mixed = std::uint64_t(qHash(text)) * 0x9E3779B97F4A7C15ull;
    return std::size_t(mixed ^ (mixed >> 29));
}

void KRVDirectoryTreeNodeIndex::reserve_more(std::size_t count)
{
    const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, 2 * (_count + count)));
    if (wanted > _slots.size())
        _grow_to(wanted);
}

void KRVDirectoryTreeNodeIndex::_grow_to(std::size_t capacity)
{
    std::vector<Slot> old = std::move(_slots);
    _slots.assign(capacity, Slot{});
    for (const Slot& slot : old)
        if (slot.node)
            _place(slot.node, slot.hash);
}

void KRVDirectoryTreeNodeIndex::_place(KRVDirectoryTreeNode* node, std::size_t hash)
{
    const std::size_t mask = _slots.size() - 1;
    std::size_t i = _home(hash);
    while (_slots[i].node)
        i = (i + 1) & mask;
    _slots[i] = {node, hash};
}

void KRVDirectoryTreeNodeIndex::insert(KRVDirectoryTreeNode* node)
{
    reserve_more(1);
    _place(node, _hash(_text_of(*node)));
    ++_count;
}

void KRVDirectoryTreeNodeIndex::remove(const KRVDirectoryTreeNode* node)
{
    if (_count == 0)
        return;
    const std::size_t mask = _slots.size() - 1;
    std::size_t i = _home(_hash(_text_of(*node)));
    while (_slots[i].node != node) {
        if (!_slots[i].node) {
            // Its text changed after it was added: look for the node itself, so that no
            // pointer to a node about to be deleted stays behind.
            const auto at = std::find_if(_slots.begin(), _slots.end(), [node](const Slot& s) { return s.node == node; });
            if (at == _slots.end())
                return;
            i = std::size_t(at - _slots.begin());
            break;
        }
        i = (i + 1) & mask;
    }
    // Backward-shift deletion: move later members of the run into the gap where their home
    // allows, so that no probe stops early at a hole.
    for (std::size_t j = (i + 1) & mask; _slots[j].node; j = (j + 1) & mask) {
        const std::size_t home = _home(_slots[j].hash);
        const bool home_in_gap_to_j = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (home_in_gap_to_j)
            continue;
        _slots[i] = _slots[j];
        i = j;
    }
    _slots[i] = Slot{};
    --_count;
}

std::vector<KRVDirectoryTreeNode*> KRVDirectoryTreeNodeIndex::find(QStringView text) const
{
    std::vector<KRVDirectoryTreeNode*> found;
    if (_count == 0)
        return found;
    const std::size_t mask = _slots.size() - 1;
    const std::size_t hash = _hash(text);
    for (std::size_t i = _home(hash); _slots[i].node; i = (i + 1) & mask)
        if (_slots[i].hash == hash && QStringView(_text_of(*_slots[i].node)) == text)
            found.push_back(_slots[i].node);
    return found;
}
