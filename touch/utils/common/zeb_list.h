// Intrusive doubly linked list of caller-owned nodes. It allocates nothing
// and takes no lock: the owner serialises access.
#pragma once

#include <cstdint>

typedef int32_t Word32;
typedef uint32_t UWord32;

typedef struct ListNode_T {
  void* pData;                   // payload, owned by whoever set it
  struct ListNode_T* pNextNode;  // toward the tail
  struct ListNode_T* pPrevNode;  // toward the head
} ListNode_T;
typedef ListNode_T ListNode;

typedef struct ListHandle {
  ListNode* pListHead;  // null when empty
  ListNode* pListTail;  // null when empty
} ListHandle;

// Comparator: (key, node) -> nonzero on a match. It receives the node itself
// and reads the payload through the node's first field.
typedef int (*List_CompareFn)(void* pKey, void* pNode);

// Sentinel "all bits set" answer of the checks for a null argument.
constexpr UWord32 LIST_BAD_ARG = 0xFFFFFFFFu;

void List_Init(ListHandle* pListHandle);
UWord32 List_IsEmpty(ListHandle* pListHandle);
void List_SetNodeData(ListNode* pListNode, void* pPayLoad);
void* List_GetNodeData(ListNode* pListNode);
void List_InsertHead(ListHandle* pListHandle, ListNode* pListNode);
void List_InsertTail(ListHandle* pListHandle, ListNode* pListNode);
void List_InsertAfter(ListHandle* pListHandle, ListNode* pNewNode, ListNode* pRefNode);
void List_InsertBefore(ListHandle* pListHandle, ListNode* pNewNode, ListNode* pRefNode);
void List_RemoveNode(ListHandle* pListHandle, ListNode* pListNode);
ListNode* List_RemoveHead(ListHandle* pListHandle);
ListNode* List_RemoveTail(ListHandle* pListHandle);
ListNode* List_GetHead(ListHandle* pListHandle);
ListNode* List_GetTail(ListHandle* pListHandle);
ListNode* List_GetNextNode(ListNode* pListNode);
ListNode* List_GetPrevNode(ListNode* pListNode);
UWord32 List_GetSize(ListHandle* pListHandle);
UWord32 List_CheckNode(ListHandle* pListHandle, ListNode* pListNode);
ListNode* List_SearchNode(ListHandle* pListHandle, void* pData, List_CompareFn pfnCompare);
