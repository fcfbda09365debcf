Option VBASupport 1
Option ClassModule
Option Explicit
' Excel's Application as the module's guard asks it: what Caller gives,
' which workbook is active, and the active sheet's shapes.

Private mCallerKind As String
Private mActiveFile As String
Private mOwnFile As Object

Public Sub Setup(ByVal callerKind As String, ByVal activeFile As String)
    mCallerKind = callerKind
    mActiveFile = activeFile
    Set mOwnFile = New StandInWorkbook
    mOwnFile.Setup "project"
End Sub

' TypeName of what Excel gives: Error, String, Variant(), Range, Empty...;
' "raise:N" raises error N as a host without the property does.
Public Property Get Caller() As Variant
    Dim someNames(0 To 1) As String

    If Left$(mCallerKind, 6) = "raise:" Then Err.Raise CLng(Mid$(mCallerKind, 7))
    Select Case mCallerKind
    Case "Error"
        Caller = CVErr(2023)
    Case "String"
        Caller = StandInCallerName()
    Case "Variant()"
        Caller = Array(1, 2)
    Case "Range"
        Set Caller = StandInCell()
    Case "Empty"
        Caller = Empty
    Case "Double"
        Caller = 1.5
    Case "Nothing"
        Set Caller = Nothing
    Case "String()"
        Caller = someNames
    Case "Boolean"
        Caller = True
    Case "StandInWorkbook"
        Set Caller = New StandInWorkbook
    End Select
End Property

Public Property Get ThisWorkbook() As Object
    Set ThisWorkbook = mOwnFile
End Property

' own: the project's file; macros, none, old (Excel without HasVBProject),
' broken (asking fails); nothing: no workbook is active.
Public Property Get ActiveWorkbook() As Object
    Dim otherFile As Object

    Select Case mActiveFile
    Case "own"
        Set ActiveWorkbook = mOwnFile
    Case "nothing"
        Set ActiveWorkbook = Nothing
    Case Else
        Set otherFile = New StandInWorkbook
        otherFile.Setup mActiveFile
        Set ActiveWorkbook = otherFile
    End Select
End Property

Public Property Get ActiveSheet() As Object
    If Left$(StandInSheetKind(), 6) = "raise:" Then Err.Raise CLng(Mid$(StandInSheetKind(), 7))
    Set ActiveSheet = New StandInSheet
End Property
