Option VBASupport 1
Option ClassModule
Option Explicit
' The chart of a chart shape: the shapes drawn inside it.

Private mIndex As Long

Public Sub Setup(ByVal shapeIndex As Long)
    mIndex = shapeIndex
End Sub

Public Property Get Shapes() As Object
    Dim chartShapes As Object

    Set chartShapes = New StandInShapes
    chartShapes.Setup mIndex
    Set Shapes = chartShapes
End Property
