/** A model of the product API's catalogue. */
export interface Model {
  id: number
  name: string
  size: string
  /** The model's folder, "/", and its file name. */
  filename: string
}
