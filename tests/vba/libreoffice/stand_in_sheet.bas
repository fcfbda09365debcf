Option VBASupport 1
Option ClassModule
Option Explicit
' A worksheet as the guard asks it for its shapes.

Public Property Get Shapes() As Object
    Dim sheetShapes As Object

    If StandInSheetKind() = "no-shapes" Then Err.Raise 438
    Set sheetShapes = New StandInShapes
    sheetShapes.Setup 0
    Set Shapes = sheetShapes
End Property
