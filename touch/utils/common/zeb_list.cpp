// Intrusive doubly linked list. Misuse is reported with an assertion-level
// log line naming the failed condition; the list is then left unchanged.
#include "zeb_list.h"

#include <cstddef>

#include "vsl.h"

#define LIST_ASSERT_FAIL(text) VSL_debug_v2(4, __FILE__, __LINE__, "TOUCH_ASSERT : %s", (text))

namespace {

// Unlinks a node known to be in the list. The node's own links stay as they
// are.
void unlinkNode(ListHandle* h, ListNode* n) {
  if (h->pListHead == h->pListTail) {
    h->pListHead = nullptr;
    h->pListTail = nullptr;
  } else if (n == h->pListHead) {
    h->pListHead = n->pNextNode;
    h->pListHead->pPrevNode = nullptr;
  } else if (n == h->pListTail) {
    h->pListTail = n->pPrevNode;
    h->pListTail->pNextNode = nullptr;
  } else {
    n->pPrevNode->pNextNode = n->pNextNode;
    n->pNextNode->pPrevNode = n->pPrevNode;
  }
}

void linkAsOnly(ListHandle* h, ListNode* n) {
  n->pNextNode = nullptr;
  n->pPrevNode = nullptr;
  h->pListHead = n;
  h->pListTail = n;
}

}  // namespace

void List_Init(ListHandle* pListHandle) {
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return;
  }
  pListHandle->pListHead = nullptr;
  pListHandle->pListTail = nullptr;
}

UWord32 List_IsEmpty(ListHandle* pListHandle) {
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return LIST_BAD_ARG;
  }
  return pListHandle->pListHead == nullptr ? 1u : 0u;
}

void List_SetNodeData(ListNode* pListNode, void* pPayLoad) {
  if (pListNode == NULL) {
    LIST_ASSERT_FAIL("(pListNode != NULL)");
    return;
  }
  pListNode->pData = pPayLoad;
}

void* List_GetNodeData(ListNode* pListNode) {
  if (pListNode == NULL) {
    LIST_ASSERT_FAIL("(pListNode != NULL)");
    return nullptr;
  }
  return pListNode->pData;
}

namespace {

// Links a node at one end of the list (`end`, the head or the tail member):
// `toEnd` is the node's link that points past that end (its previous link at
// the head, its next link at the tail), `inward` its link toward the rest.
void insertAtEnd(ListHandle* pListHandle, ListNode* pListNode, ListNode* ListHandle::*end, ListNode* ListNode::*toEnd,
                 ListNode* ListNode::*inward) {
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return;
  }
  if (pListNode == NULL) {
    LIST_ASSERT_FAIL("(pListNode != NULL)");
    return;
  }
  if (pListHandle->*end == nullptr) {
    linkAsOnly(pListHandle, pListNode);
    return;
  }
  pListNode->*toEnd = nullptr;
  pListNode->*inward = pListHandle->*end;
  (pListHandle->*end)->*toEnd = pListNode;
  pListHandle->*end = pListNode;
}

}  // namespace

void List_InsertHead(ListHandle* pListHandle, ListNode* pListNode) {
  insertAtEnd(pListHandle, pListNode, &ListHandle::pListHead, &ListNode::pPrevNode, &ListNode::pNextNode);
}

void List_InsertTail(ListHandle* pListHandle, ListNode* pListNode) {
  insertAtEnd(pListHandle, pListNode, &ListHandle::pListTail, &ListNode::pNextNode, &ListNode::pPrevNode);
}

namespace {

// Shared checks of the relative inserts; true when the new node may be
// linked next to pRefNode (or as the only node of an empty list).
bool relativeInsertAllowed(ListHandle* h, ListNode* pNewNode, ListNode* pRefNode, bool* pEmpty) {
  if (pNewNode == NULL) {
    LIST_ASSERT_FAIL("(pNewNode != NULL)");
    return false;
  }
  if (h == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return false;
  }
  if (h->pListHead == nullptr) {
    if (NULL != pRefNode) {
      LIST_ASSERT_FAIL("(NULL == pRefNode)");
      return false;
    }
    *pEmpty = true;
    return true;
  }
  if (pRefNode == NULL) {
    LIST_ASSERT_FAIL("(pListNode != NULL)");
    return false;
  }
  if (List_CheckNode(h, pRefNode) == 0) {
    LIST_ASSERT_FAIL("((List_CheckNode(pListHandle,pRefNode)) != 0)");
    return false;
  }
  *pEmpty = false;
  return true;
}

}  // namespace

namespace {

// Links pNewNode beside pRefNode: `away` is the link of pRefNode on the side
// the new node goes (next for after, previous for before), `back` the other
// one, and `end` the list end that moves when pRefNode was at that side.
void insertBeside(ListHandle* pListHandle, ListNode* pNewNode, ListNode* pRefNode, ListNode* ListNode::*away,
                  ListNode* ListNode::*back, ListNode* ListHandle::*end) {
  bool empty = false;
  if (!relativeInsertAllowed(pListHandle, pNewNode, pRefNode, &empty)) {
    return;
  }
  if (empty) {
    linkAsOnly(pListHandle, pNewNode);
    return;
  }
  pNewNode->*back = pRefNode;
  pNewNode->*away = pRefNode->*away;
  if (pRefNode->*away != nullptr) {
    (pRefNode->*away)->*back = pNewNode;
  } else {
    pListHandle->*end = pNewNode;
  }
  pRefNode->*away = pNewNode;
}

}  // namespace

void List_InsertAfter(ListHandle* pListHandle, ListNode* pNewNode, ListNode* pRefNode) {
  insertBeside(pListHandle, pNewNode, pRefNode, &ListNode::pNextNode, &ListNode::pPrevNode, &ListHandle::pListTail);
}

void List_InsertBefore(ListHandle* pListHandle, ListNode* pNewNode, ListNode* pRefNode) {
  insertBeside(pListHandle, pNewNode, pRefNode, &ListNode::pPrevNode, &ListNode::pNextNode, &ListHandle::pListHead);
}

void List_RemoveNode(ListHandle* pListHandle, ListNode* pListNode) {
  if (pListNode == NULL) {
    LIST_ASSERT_FAIL("(pListNode != NULL)");
    return;
  }
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return;
  }
  if (pListHandle->pListHead == nullptr) {
    LIST_ASSERT_FAIL("pListHandle->pListHead != NULL");
    return;
  }
  if (List_CheckNode(pListHandle, pListNode) == 0) {
    LIST_ASSERT_FAIL("((List_CheckNode(pListHandle,pListNode)) != 0)");
    return;
  }
  unlinkNode(pListHandle, pListNode);
}

namespace {

// Unlinks and returns the node at one end of the list (`end` is the head or
// the tail member); `endCheck` is the condition logged when that end is empty.
ListNode* removeEnd(ListHandle* pListHandle, ListNode* ListHandle::*end, const char* endCheck) {
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return nullptr;
  }
  if (pListHandle->*end == nullptr) {
    LIST_ASSERT_FAIL(endCheck);
    return nullptr;
  }
  ListNode* n = pListHandle->*end;
  unlinkNode(pListHandle, n);
  return n;
}

}  // namespace

ListNode* List_RemoveHead(ListHandle* pListHandle) {
  return removeEnd(pListHandle, &ListHandle::pListHead, "(pListHandle->pListHead != NULL)");
}

ListNode* List_RemoveTail(ListHandle* pListHandle) {
  return removeEnd(pListHandle, &ListHandle::pListTail, "(pListHandle->pListTail != NULL)");
}

ListNode* List_GetHead(ListHandle* pListHandle) {
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return nullptr;
  }
  return pListHandle->pListHead;
}

ListNode* List_GetTail(ListHandle* pListHandle) {
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return nullptr;
  }
  return pListHandle->pListTail;
}

ListNode* List_GetNextNode(ListNode* pListNode) {
  if (pListNode == NULL) {
    LIST_ASSERT_FAIL("(pListNode != NULL)");
    return nullptr;
  }
  return pListNode->pNextNode;
}

ListNode* List_GetPrevNode(ListNode* pListNode) {
  if (pListNode == NULL) {
    LIST_ASSERT_FAIL("(pListNode != NULL)");
    return nullptr;
  }
  return pListNode->pPrevNode;
}

UWord32 List_GetSize(ListHandle* pListHandle) {
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return 0;
  }
  UWord32 n = 0;
  for (ListNode* p = pListHandle->pListHead; p != nullptr; p = p->pNextNode) {
    ++n;
  }
  return n;
}

UWord32 List_CheckNode(ListHandle* pListHandle, ListNode* pListNode) {
  if (pListHandle == NULL || pListNode == NULL) {
    return LIST_BAD_ARG;
  }
  for (ListNode* p = pListHandle->pListHead; p != nullptr; p = p->pNextNode) {
    if (p == pListNode) {
      return 1;
    }
  }
  return 0;
}

ListNode* List_SearchNode(ListHandle* pListHandle, void* pData, List_CompareFn pfnCompare) {
  if (pListHandle == NULL) {
    LIST_ASSERT_FAIL("(pListHandle != NULL)");
    return nullptr;
  }
  if (pfnCompare == NULL) {
    LIST_ASSERT_FAIL("(pfnCompare != NULL)");
    return nullptr;
  }
  for (ListNode* p = pListHandle->pListHead; p != nullptr; p = p->pNextNode) {
    if (pfnCompare(pData, p) != 0) {
      return p;
    }
  }
  return nullptr;
}
