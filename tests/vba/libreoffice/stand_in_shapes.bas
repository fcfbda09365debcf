Option VBASupport 1
Option ClassModule
Option Explicit
' A sheet's Shapes collection: its Count, and Item by index from 1.

Public Property Get Count() As Long
    Count = StandInShapeCount()
End Property

Public Function Item(ByVal shapeIndex As Variant) As Object
    Dim oneShape As Object

    If shapeIndex < 1 Or shapeIndex > StandInShapeCount() Then Err.Raise 9
    Set oneShape = New StandInShape
    oneShape.Setup CLng(shapeIndex)
    Set Item = oneShape
End Function
