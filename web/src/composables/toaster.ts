// The notification library and its look, fetched together as one chunk once the first page is up.
import 'vue-sonner/style.css'
export { Toaster, toast } from 'vue-sonner'
