Option VBASupport 1
Option ClassModule
Option Explicit
' One shape of the active sheet: its Name and its macro text (OnAction).

Private mIndex As Long

Public Sub Setup(ByVal shapeIndex As Long)
    mIndex = shapeIndex
End Sub

Public Property Get Name() As String
    Name = StandInShapeName(mIndex)
End Property

Public Property Get OnAction() As String
    OnAction = StandInShapeAction(mIndex)
End Property
