/*
 * Turns the raw data of an ATA identify or a SCSI inquiry into a description text. Each function
 * checks its pointers and the data size, feeds the identification bytes through a
 * DescriptionBuilder over a stack buffer, and leaves the final status to FinishDescription.
 */
#include "bootlib/DeviceStrings.h"

EFI_STATUS DescribeAtaIdentify(const VOID *Data, UINTN Size, QV_DESCRIPTION_TEXT *Out) {
  if (Data == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Size < QV_ATA_IDENTIFY_MIN_SIZE) return EFI_NOT_FOUND;
  // ATA strings hold the first character of each pair in the high byte of its word.
  const UINT8 *Model = static_cast<const UINT8 *>(Data) + QV_ATA_MODEL_OFFSET;
  CHAR16 Buffer[QV_DESCRIPTION_MAX_LENGTH + 1];
  DescriptionBuilder Text(Buffer, QV_DESCRIPTION_MAX_LENGTH);
  for (UINTN Index = 0; Index < QV_ATA_MODEL_LENGTH; ++Index) {
    // Index ^ 1 swaps the bytes of each pair: positions 0, 1, 2, 3 read bytes 1, 0, 3, 2.
    UINT8 Byte = Model[Index ^ 1];
    if (Byte == 0) break;
    Text.AddChar(Byte);
  }
  return FinishDescription(Text.Text(), Text.Length(), Out);
}

EFI_STATUS DescribeScsiInquiry(const VOID *Data, UINTN Size, QV_DESCRIPTION_TEXT *Out) {
  if (Data == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Size < QV_SCSI_INQUIRY_MIN_SIZE) return EFI_NOT_FOUND;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  CHAR16 Buffer[QV_DESCRIPTION_MAX_LENGTH + 1];
  DescriptionBuilder Text(Buffer, QV_DESCRIPTION_MAX_LENGTH);
  Text.AddBytes(Bytes + QV_SCSI_VENDOR_OFFSET, QV_SCSI_VENDOR_LENGTH);
  Text.AddChar(u' ');
  Text.AddBytes(Bytes + QV_SCSI_PRODUCT_OFFSET, QV_SCSI_PRODUCT_LENGTH);
  return FinishDescription(Text.Text(), Text.Length(), Out);
}
