Option VBASupport 1
Option ClassModule
Option Explicit
' A workbook as the guard asks it whether it has a VBA project.

Private mKind As String

Public Sub Setup(ByVal fileKind As String)
    mKind = fileKind
End Sub

Public Property Get HasVBProject() As Boolean
    Select Case mKind
    Case "old"
        Err.Raise 438
    Case "broken"
        Err.Raise 1004
    End Select
    HasVBProject = (mKind = "macros" Or mKind = "project")
End Property
