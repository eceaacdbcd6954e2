// The doubly linked list and the single-link return list: order, the
// self-linked state of free nodes and empty heads, the search operations, the
// one-arrival lag of the return list and its lock-free hand-over between a
// producer and a consumer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "containers/lists.h"

namespace {

// A list element for the fixture: the lists link it through named.node, and the searches hand back
// a pointer to named, which the tests compare with &items_[i].named; value is only assigned.
struct Item {
    DLL_NamedNode named;
    int32_t value;
};

// The list's nodes walked forward, after checking that walking backward from
// the head visits exactly the same nodes in reverse.
std::vector<DLL_Node *> Walk(DLL_Node *head) {
    // The forward walk stops when it comes back round to the head; past 1000 nodes the ring is
    // taken as never closing, so a broken next chain fails the test instead of looping forever.
    std::vector<DLL_Node *> forward;
    for (DLL_Node *n = head->next; n != head; n = n->next) {
        forward.push_back(n);
        if (forward.size() > 1000) {
            ADD_FAILURE() << "the list does not close";
            return forward;
        }
    }
    std::vector<DLL_Node *> backward;
    // Inserting each node at the front turns the backward walk into forward order, so the two
    // vectors compare directly; the size bound stops a broken previous chain from running on.
    for (DLL_Node *n = head->previous; n != head && backward.size() <= forward.size(); n = n->previous) {
        backward.insert(backward.begin(), n);
    }
    EXPECT_EQ(forward, backward) << "previous links disagree with next links";
    // The list's own count must agree with the walk, e.g. 5 for the list 0, 4, 1, 2, 3.
    EXPECT_EQ(DLL_CountNodes(head), static_cast<int32_t>(forward.size()));
    return forward;
}

// A free node and an empty head both have next and previous pointing at themselves.
bool SelfLinked(const DLL_Node *node) {
    return node->next == node && node->previous == node;
}

class Dll : public testing::Test {
protected:
    // Each item gets id 100 + i, so item 5 has id 105, which the search test looks for. Each node
    // starts self-linked, so removing a node that was never inserted is harmless. The
    // AddListToTail test calls this again to reset the head and items between its cases.
    void SetUp() override {
        DLL_InitList(&head_);
        for (int32_t i = 0; i < 6; i++) {
            items_[i].value = i;
            items_[i].named.id = 100 + i;
            items_[i].named.name = nullptr;
            DLL_InitNode(Node(i));
        }
    }
    DLL_Node *Node(int32_t i) { return &items_[i].named.node; }
    // Appends the given items to a list, in order.
    void Fill(DLL_Node *head, std::initializer_list<int32_t> which) {
        for (int32_t i : which) {
            // Inserting before the head puts the node at the tail, so the items end up in the
            // order given.
            DLL_InsertBefore(head, Node(i));
        }
    }
    std::vector<DLL_Node *> Nodes(std::initializer_list<int32_t> which) {
        std::vector<DLL_Node *> nodes;
        for (int32_t i : which) {
            nodes.push_back(Node(i));
        }
        return nodes;
    }

    DLL_Node head_;
    Item items_[6];
};

// Trace: 1 and 2 before the head give 1, 2; 0 after the head gives 0, 1, 2; 3 after 2 gives 0, 1,
// 2, 3; 4 before 1 gives 0, 4, 1, 2, 3.
TEST_F(Dll, InsertAfterHeadPrependsAndBeforeHeadAppends) {
    DLL_InsertBefore(&head_, Node(1));
    DLL_InsertBefore(&head_, Node(2));
    DLL_InsertAfter(&head_, Node(0));
    DLL_InsertAfter(Node(2), Node(3));
    DLL_InsertBefore(Node(1), Node(4));
    EXPECT_EQ(Walk(&head_), Nodes({0, 4, 1, 2, 3}));
    EXPECT_FALSE(DLL_IsEmpty(&head_));
}

TEST_F(Dll, RemovingFromAnEmptyListOrAFreeNodeChangesNothing) {
    EXPECT_TRUE(DLL_IsEmpty(&head_));
    EXPECT_EQ(DLL_RemoveFirst(&head_), nullptr);
    EXPECT_TRUE(SelfLinked(&head_));

    DLL_Remove(Node(0));  // in no list
    EXPECT_TRUE(SelfLinked(Node(0)));

    Fill(&head_, {1, 2, 3});
    DLL_Remove(Node(2));
    EXPECT_TRUE(SelfLinked(Node(2)));
    // The first removal left node 2 self-linked, so removing it again relinks it to itself and
    // leaves the list alone.
    DLL_Remove(Node(2));  // a second removal is harmless
    EXPECT_EQ(Walk(&head_), Nodes({1, 3}));

    // The first node comes out and is self-linked again, ready to be inserted elsewhere.
    EXPECT_EQ(DLL_RemoveFirst(&head_), Node(1));
    EXPECT_TRUE(SelfLinked(Node(1)));
    EXPECT_EQ(DLL_RemoveFirst(&head_), Node(3));
    EXPECT_EQ(DLL_RemoveFirst(&head_), nullptr);
    EXPECT_TRUE(SelfLinked(&head_)) << "the last removal leaves the head self-linked";
}

TEST_F(Dll, AddListToTailMovesEverythingInOrder) {
    struct Case {
        const char *what;
        std::initializer_list<int32_t> destination;
        std::initializer_list<int32_t> source;
        std::initializer_list<int32_t> result;
    };
    const Case cases[] = {
        {"both filled", {0, 1}, {2, 3, 4}, {0, 1, 2, 3, 4}},
        {"empty destination", {}, {2, 3}, {2, 3}},
        {"empty source", {0, 1}, {}, {0, 1}},
        {"single source node", {0}, {5}, {0, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases reuse the same items, so the head and every node are reset to their empty,
        // self-linked state first.
        SetUp();
        DLL_Node source;
        DLL_InitList(&source);
        Fill(&head_, c.destination);
        Fill(&source, c.source);
        DLL_AddListToTail(&head_, &source);
        EXPECT_EQ(Walk(&head_), Nodes(c.result));
        EXPECT_TRUE(SelfLinked(&source)) << "the source is left empty";
        // ... and usable.
        DLL_Node spare;
        DLL_InitNode(&spare);
        DLL_InsertBefore(&source, &spare);
        EXPECT_EQ(Walk(&source), std::vector<DLL_Node *>{&spare});
        EXPECT_EQ(DLL_RemoveFirst(&source), &spare);
        EXPECT_TRUE(SelfLinked(&source));
    }
}

TEST_F(Dll, SearchesFindTheFirstMatchInListOrder) {
    const char alpha[] = "alpha";
    // Both arrays are distinct with equal contents, so the count of 2 for "alpha" below shows that
    // names are compared by content.
    char alphaCopy[] = "alpha";  // equal by string comparison, not by pointer
    items_[0].named.name = "beta";
    items_[1].named.name = alpha;
    items_[2].named.name = alphaCopy;
    // A node with a null name has to be passed over by the name searches.
    items_[3].named.name = nullptr;
    // Items 2 and 3 share id 7, so the search has to stop at the first of them in list order.
    items_[2].named.id = 7;
    items_[3].named.id = 7;
    Fill(&head_, {0, 1, 2, 3});

    DLL_NamedNode *found = nullptr;
    EXPECT_EQ(DLL_FindNodeByName(&head_, "alpha", &found), 1);
    EXPECT_EQ(found, &items_[1].named);
    EXPECT_EQ(DLL_CountNodesByName(&head_, "alpha"), 2);
    EXPECT_EQ(DLL_CountNodesByName(&head_, "beta"), 1);

    EXPECT_EQ(DLL_FindNodeByID(&head_, 7, &found), 1);
    EXPECT_EQ(found, &items_[2].named);
    EXPECT_EQ(DLL_FindNodeByID(&head_, 100, &found), 1);
    EXPECT_EQ(found, &items_[0].named);

    // found is preset to a non-null value to show that a miss writes nullptr.
    found = &items_[5].named;
    EXPECT_EQ(DLL_FindNodeByName(&head_, "gamma", &found), 0);
    EXPECT_EQ(found, nullptr);
    found = &items_[5].named;
    EXPECT_EQ(DLL_FindNodeByID(&head_, 105, &found), 0) << "item 5 is not in the list";
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(DLL_CountNodesByName(&head_, "gamma"), 0);

    DLL_Node empty;
    DLL_InitList(&empty);
    EXPECT_EQ(DLL_FindNodeByName(&empty, "alpha", &found), 0);
    EXPECT_EQ(DLL_CountNodes(&empty), 0);
    // Dumping only reads the list; the walk after it checks that the order is unchanged.
    DLL_DumpNodes(&head_);
    EXPECT_EQ(Walk(&head_), Nodes({0, 1, 2, 3})) << "searching and dumping change nothing";
    EXPECT_EQ(DLL_GetError(), 0);
}

TEST(ReturnList, HandsOutEachNodeOneArrivalLate) {
    DLL_Node d, a, b;
    ASLINK_List list;
    // d becomes the resident node: the list is never left with no node in it, so a removal with
    // only d present gives nullptr.
    EXPECT_EQ(ASLINK_Init(&list, &d), 0);
    EXPECT_EQ(ASLINK_NextReadable(&list), &d);
    EXPECT_EQ(ASLINK_RemoveNode(&list), nullptr) << "the only node stays resident";
    EXPECT_EQ(ASLINK_RemoveNode(&list), nullptr);

    ASLINK_AddNode(&list, &a);
    ASLINK_AddNode(&list, &b);
    // Lag trace: after d, a, b have arrived, d comes out, then a, and b stays resident as both
    // head and tail.
    EXPECT_EQ(ASLINK_RemoveNode(&list), &d) << "the initial node comes out first";
    EXPECT_EQ(ASLINK_NextReadable(&list), &a);
    EXPECT_EQ(ASLINK_RemoveNode(&list), &a);
    EXPECT_EQ(ASLINK_RemoveNode(&list), nullptr) << "the last node added stays resident";
    EXPECT_EQ(list.head, &b);
    EXPECT_EQ(list.tail, &b);

    // A node that came out may be sent again.
    ASLINK_AddNode(&list, &d);
    EXPECT_EQ(ASLINK_RemoveNode(&list), &b);
    EXPECT_EQ(ASLINK_RemoveNode(&list), nullptr);
}

// A return-list node carrying a sequence number written before it is sent.
struct Numbered {
    // link is the first member, so the consumer can cast the DLL_Node pointer it receives back to
    // the Numbered that holds it.
    DLL_Node link;
    int32_t sequence;
};

TEST(ReturnList, ProducerAndConsumerThreadsLoseNothing) {
    constexpr int32_t kNodes = 100000;
    // kNodes sent nodes plus the resident one at index 0.
    std::vector<Numbered> nodes(kNodes + 1);
    // The producer numbers node i as i - 1, so received[i] must equal i - 1: -1 for the resident
    // node, then 0 to kNodes - 2. Node kNodes stays behind as the new resident.
    nodes[0].sequence = -1;  // the resident node the list starts with
    ASLINK_List list;
    ASLINK_Init(&list, &nodes[0].link);

    std::thread producer([&] {
        for (int32_t i = 1; i <= kNodes; i++) {
            nodes[i].sequence = i - 1;
            // The sequence and a null next are written before the hand-over, so the consumer must
            // see them once the node is added.
            nodes[i].link.next = nullptr;
            ASLINK_AddNode(&list, &nodes[i].link);
        }
    });

    // Every node but the last must come out, in order, the resident one first.
    std::vector<int32_t> received;
    received.reserve(kNodes);
    std::thread consumer([&] {
        // kNodes nodes come out in all: the resident node and all the sent nodes except the last.
        while (static_cast<int32_t>(received.size()) < kNodes) {
            DLL_Node *node = ASLINK_RemoveNode(&list);
            if (node == nullptr) {
                // nullptr means that only the resident node is left, so the consumer yields and
                // polls again.
                std::this_thread::yield();
                continue;
            }
            received.push_back(reinterpret_cast<Numbered *>(node)->sequence);
        }
    });
    producer.join();
    consumer.join();

    ASSERT_EQ(static_cast<int32_t>(received.size()), kNodes);
    for (int32_t i = 0; i < kNodes; i++) {
        ASSERT_EQ(received[i], i - 1) << "at position " << i;
    }
    EXPECT_EQ(ASLINK_RemoveNode(&list), nullptr);
    EXPECT_EQ(list.head, &nodes[kNodes].link) << "the last node stays resident";
    EXPECT_EQ(list.tail, &nodes[kNodes].link);
}

}  // namespace
